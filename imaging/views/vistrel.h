// TVistrel: the all-in-one view, a TVistrelView whose I/O component (when the I/O
// unit is linked and started) and processing component exist from its construction on.
#pragma once

#include "vistrelview.h"

class TVistrel : public TVistrelView {
 public:
  explicit TVistrel(TComponent* AOwner);
};
