#include "text/ovTextElementEx.h"
