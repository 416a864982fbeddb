#include "warp/global_basic_suite.h"

// Constant-initialised, so loading the module runs no constructor.
SPBasicSuite* global_basic_suite = nullptr;
