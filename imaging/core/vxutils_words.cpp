// Reading and writing the table of interface words.
#include "vxutils.h"
#include "vxwords.h"

void VXSetMessage(TMsgLanguage Language, uint8_t Number, const String& Text) {
  if (Language >= VXMessageLanguageCount || Number >= VXMessageCount) return;
  VXMessageTable[Language][Number] = Text;
}

void VXGetMessage(uint8_t Number, TMsgLanguage Language, String& Result) {
  if (Language >= VXMessageLanguageCount || Number >= VXMessageCount) return;
  if (Language == msSystem) {
    // The system's own row is shown as it is, gaps included.
    const TSysLocale& locale = SysLocale();
    Result = VXMessageTable[VXSystemMessageLanguage(locale.PriLangID, locale.SubLangID)][Number];
    return;
  }
  Result = VXMessageTable[Language][Number];
  if (Result.empty()) Result = VXMessageTable[msEnglish][Number];
}

String VXGetMessage(uint8_t Number, TMsgLanguage Language) {
  String r;
  VXGetMessage(Number, Language, r);
  return r;
}
