#pragma once

// Environment switches. Each caller reads its switch once and caches the result.

// Non-empty and not beginning with '0' (the general rule).
int psx_env_flag(const char* name);
// On unless the value begins with '0'; unset or empty is on.
int psx_env_default_on(const char* name);
// On only when the value begins with '1'.
int psx_env_on_if_1(const char* name);
// Off only for the exact value "0"; unset or empty is on.
int psx_env_off_if_exact_0(const char* name);
// Decimal integer; unset or empty gives fallback, text that is no number reads as 0.
long psx_env_int(const char* name, long fallback);
