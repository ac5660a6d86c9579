#include "frontend_state.h"

FrontendSettings g_settings;
