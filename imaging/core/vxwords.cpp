// The words the image library's dialogs show, in every language it ships.
// English is complete. Of the other languages only the dialogs' telling words
// (Preview, Parameters Preview, Quality, Rate) are translated; every other
// number of those rows holds the English word, so a dialog in any language
// shows whole captions. Polish has no word for "Rate": that entry stays empty.
#include "vxwords.h"

#include <array>

#include "vxutils.h"

// Holds the caption table, one row per language and one column per word number, with the code that
// fills it, empties it and picks a row for a locale. Filling lays down the English row, then for
// each translated language a full English row again with four columns overwritten, so the fallback
// to English is stored in the table and not worked out when a word is read. Emptying walks the
// whole array. Picking a language is a plain mapping of numbers that does not touch the table, so
// it works before the fill and after the release as well.
String VXMessageTable[VXMessageLanguageCount][VXMessageCount];

namespace {

// The position in this list is the word number that callers pass, for example 87 for "Animate", so
// a new word goes at the end; inserting one would shift the numbers behind it. Equal words such as
// "Value" at 11 and 103 keep separate numbers. Too many entries fail to compile, but too few leave
// null pointers at the end, which FillRow would pass on.
constexpr std::array<const char*, VXMessageCount> EnglishWords = {
    /*   0 */ "Preview", "Original", "Result", "OK", "Cancel",
    /*   5 */ "Lock preview", "Copy Result to Original", "Contrast", "Brightness", "Hue",
    /*  10 */ "Saturation", "Value", "Base color", "New color", "Luminosity",
    /*  15 */ "Red", "Green", "Blue", "Filter values", "Presets",
    /*  20 */ "Divisor", "Load", "Save", "Equalization", "Threshold",
    /*  25 */ "Equalize", "Histogram", "Gray", "Light", "Left",
    /*  30 */ "Top", "Width", "Height", "Color", "Original image quantity",
    /*  35 */ "Lens", "Refraction", "Parameters Preview", "Quality", "DCT method",
    /*  40 */ "Smoothing factor", "Gray scale", "Optimal Huffman", "Original size", "Compressed size",
    /*  45 */ "Advanced", "Progressive", "Compression", "Image index", "Photometric",
    /*  50 */ "Scanned document info", "Name", "Description", "Page name", "Page number",
    /*  55 */ "of", "Horiz. Position (inch)", "Vert. Position (inch)", "Colors", "Transparent",
    /*  60 */ "Transparent color", "Interlaced", "Background", "Horiz. Position", "Vert. Position",
    /*  65 */ "Delay time", "Filter", "Wave", "Amplitude", "Wave length",
    /*  70 */ "Phase", "Reflective", "User filter", "Morphing filters", "Window size",
    /*  75 */ "Maximum", "Minimum", "Opening", "Closing", "Rotate",
    /*  80 */ "Flip", "Horizontal", "Vertical", "Frequency domain image", "Select the region to clean",
    /*  85 */ "Clear", "Reset", "Animate", "Load filter", "Save filter",
    /*  90 */ "Bump map", "Print", "Margins", "inches", "Right",
    /*  95 */ "Bottom", "Position", "Size", "Normal", "Fit to page",
    /* 100 */ "Stretch to page", "Specified size", "Gamma correction", "Value", "Print Setup",
    /* 105 */ "Left Margin", "Top Margin", "Right Margin", "Bottom Margin", "Location/size",
    /* 110 */ "Top Left", "Top Center", "Top Right", "Center Left", "Center",
    /* 115 */ "Center Right", "Bottom Left", "Bottom Center", "Bottom Right", "Close",
    /* 120 */ "Apply", "Measure Units", "Units", "Rate", "All graphics",
    /* 125 */ "Video for Windows", "File", "Mem", "Automatically updates your preview with the changes you have selected", "Print All",
    /* 130 */ "Print Selected", "Common Graphic Files", "All Files", "HSV", "HSL",
    /* 135 */ "RGB", "FFT", "Sharpen", "Channels", "pixel",
    /* 140 */ "frames", "bit", "byte", "dpi", "KB",
    /* 145 */ "Fit",};

// The words of one language that differ from English. The numbers noted at the fields are repeated
// as literals in VXFillMessageTable, and the two must agree.
struct TranslatedWords {
  TMsgLanguage Language;
  const char* Preview;            // number 0
  const char* ParametersPreview;  // number 37
  const char* Quality;            // number 38
  const char* Rate;               // number 123; nullptr: no word
};

// The order of these rows is free, because each names its language. A language listed twice would
// end with the later row's words, since its whole row is filled anew.
constexpr TranslatedWords Translations[] = {
    {msItalian, "Anteprima", "Anteprima parametri", "Qualità", "Qualità"},
    {msGerman, "Vorschau", "Parameter-Vorschau", "Qualität", "Rate"},
    {msSpanish, "Vista Previa", "Revisión de Parámetros", "Calidad", "Rate"},
    {msFrench, "Prévisualisation", "Paramètres de l'aperçu", "Qualité", "Rate"},
    {msPortuguese, "Visualizar", "Pré-Visualização de Parâmetros", "Qualidade", "Rate"},
    {msGreek, "Προεπισκόπηση", "Προεπισκόπηση ρυθμίσεων", "Ποιότητα", "Rate"},
    {msRussian, "Просмотр", "Настройка параметров", "Качество", "Степень"},
    {msDutch, "Voorbeeld", "Parameters Voorbeeld", "Kwaliteit", "Rate"},
    {msSwedish, "Granska", "Granskningsparameter", "Kvalite", "Proportion"},
    {msPolish, "Podgląd", "Parametry podglądu", "Jakość", nullptr},
    {msJapanese, "プレビュー", "プレビュー", "品質", "レート"},
    {msCzech, "Náhled", "Náhled", "Kvalita", "Kvalita"},
    {msFinnish, "Esikatselu", "Parameterien esikatselu", "Laatu", "Laatu"},
    {msFarsi, "پيش نمايش", "پارامترهاي پيش نمايش", "كيفيت", "نسبت"},
    {msChinese, "预览", "参数预览", "质量", "比率"},
    {msChineseTraditional, "預覽", "參數預覽", "質量", "比率"},
    {msDanish, "Visning", "Parametre visning", "Kvalitet", "Hastighed"},
};

// Stores the complete English list under the given language, replacing what that row held. The
// word number is passed as a byte, so the loop stays correct only while VXMessageCount is at most
// 256.
void FillRow(TMsgLanguage Language) {
  for (int32_t n = 0; n < VXMessageCount; ++n) VXSetMessage(Language, static_cast<uint8_t>(n), EnglishWords[n]);
}

}  // namespace

void VXFillMessageTable() {
  FillRow(msEnglish);
  for (const auto& t : Translations) {
    // The English row has to come first: it writes all columns, so after the four translations it
    // would wipe them out.
    FillRow(t.Language);
    VXSetMessage(t.Language, 0, t.Preview);
    VXSetMessage(t.Language, 37, t.ParametersPreview);
    VXSetMessage(t.Language, 38, t.Quality);
    // The missing word is stored as an empty text on purpose. Skipping the call would leave the
    // English "Rate" that FillRow has just put there.
    VXSetMessage(t.Language, 123, t.Rate ? t.Rate : "");
  }
}

void VXReleaseMessageTable() {
  // Swapping with a temporary hands the old text's storage to that temporary, which frees it at
  // the end of the statement; clearing the text could keep its memory allocated.
  for (auto& row : VXMessageTable)
    for (auto& text : row) String().swap(text);
}

// The sub-language matters for Chinese alone: (4, 3) gives msChineseTraditional and (4, 2) gives
// msChinese, while (7, n) gives msGerman for whatever n is.
TMsgLanguage VXSystemMessageLanguage(int32_t PrimaryLanguage, int32_t SubLanguage) {
  switch (PrimaryLanguage) {
    case 4:
      // Taiwan, Hong Kong and Macau write traditional characters; the PRC,
      // Singapore and an unspecified Chinese locale write simplified ones.
      return (SubLanguage == 1 || SubLanguage == 3 || SubLanguage == 5) ? msChineseTraditional : msChinese;
    case 5: return msCzech;
    case 6: return msDanish;
    case 7: return msGerman;
    case 8: return msGreek;
    case 9: return msEnglish;
    case 10: return msSpanish;
    case 11: return msFinnish;
    case 12: return msFrench;
    case 16: return msItalian;
    case 17: return msJapanese;
    case 19: return msDutch;
    case 21: return msPolish;
    case 22: return msPortuguese;
    case 25: return msRussian;
    case 29: return msSwedish;
    case 41: return msFarsi;
    default: return msEnglish;
  }
}
