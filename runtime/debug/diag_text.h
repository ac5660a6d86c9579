#pragma once
// The text builder lives in core now (core/diag_text.h), beside the lockstep diagnostics that use it.
#include "core/diag_text.h"
