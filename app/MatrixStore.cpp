#include "MatrixStore.h"
