#pragma once

// The root of the program's errors lives below every library, the formats
// included; the stand-ins reach it by this name.
#include "errors/Errors.h"
