// TVistrel: the all-in-one view, a TVistrelView whose processing component exists
// from its construction on.
#pragma once

#include "vistrelview.h"

class TVistrel : public TVistrelView {
 public:
  explicit TVistrel(TComponent* AOwner);
};
