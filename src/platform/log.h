#pragma once
// Whole-line logging: each call writes the line and its line break with one write, under one
// lock, so lines from two threads never interleave. The security token must never reach it.
#include <string_view>

namespace ulvetra::log {

void out(std::string_view line);  // standard output
void err(std::string_view line);  // standard error

}  // namespace ulvetra::log
