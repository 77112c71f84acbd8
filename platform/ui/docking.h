// Docking, as far as a dock site with a dock manager needs it: controls docked into
// a site by code are laid out by the site's dock tree, one zone each (stacked, or
// side by side in a site wider than tall); every zone has a grabber strip with the
// client's caption and a close button, whose press takes the client out of the site.
// A site's own manager may move the grabber and paint it differently.
#pragma once

#include <vector>

#include "controls.h"

class TDockTree : public TObject {
 public:
  explicit TDockTree(TWinControl* DockSite);
  ~TDockTree() override;
  TWinControl* GetDockSite() const { return FDockSite; }
  int32_t GetGrabberSize() const { return FGrabberSize; }
  void SetGrabberSize(int32_t v) { FGrabberSize = v; }
  int32_t GetClientCount() const { return int32_t(FClients.size()); }
  TControl* GetClient(int32_t Index) const { return FClients.at(size_t(Index)); }
  int32_t IndexOf(const TControl* Control) const;

  virtual void InsertControl(TControl* Control);
  virtual void RemoveControl(TControl* Control);
  // Lays the visible clients out over the site's client area.
  virtual void ResetBounds(bool Force);
  // The zone of a client: its bounds with the grabber, in the site's client coordinates.
  TRect ZoneRect(TControl* Control) const;
  // Shrinks a zone to the client's part (the grabber strip is outside it, on top here).
  virtual void AdjustDockRect(TControl* Control, TRect& ARect);
  // Draws one client's grabber; ARect is the client's zone (the grabber strip and the client).
  virtual void PaintDockFrame(TCanvas* Canvas, TControl* Control, const TRect& ARect);
  // Draws every grabber, after the site painted itself and its window-less children.
  virtual void PaintSite(HDC DC);
  // The close button inside the grabber strip of a zone.
  virtual TRect CloseButtonRect(const TRect& Zone);
  // The client whose close button lies under P (site client coordinates), or nullptr.
  TControl* CloseButtonAt(TPoint P);

 protected:
  // The site's message entry before our handling: a press on a close button undocks.
  void SiteWndProc(TMessage& M);
  TWinControl* FDockSite;
  int32_t FGrabberSize = 12;
  std::vector<TControl*> FClients;
  std::vector<TRect> FZones;  // per client, in the same order
  TWndMethod FOldWndProc;
};
