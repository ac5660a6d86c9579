#pragma once
// Small text routines of the start-up code.
#include <string>

// A copy without leading and trailing white space (" \t\n\v\f\r").
std::string trim_copy(const std::string& text);
// Every byte passed through toupper.
std::string uppercase_ascii(std::string text);
// Equal ignoring ASCII case ('A'..'Z' only); an empty first text never matches.
bool lps_streq_ci(const std::string& a, const std::string& b);

// A titled notice on stderr ("%s: %s\n"); the runtime has no message box.
void print_titled_notice(const std::string& title, const std::string& message);
