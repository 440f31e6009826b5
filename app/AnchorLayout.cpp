#include "AnchorLayout.h"
