// Moved to the test kit; kept until the last includer moves.
#include "store_tree.h"
