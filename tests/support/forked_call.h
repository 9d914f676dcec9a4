#pragma once
// Runs a piece of a test in a forked copy of the test process: for what must not touch the test
// process itself (dropping privileges, entering new namespaces).
#include <functional>
#include <string>

namespace ulvetra::test {

// The text the body returns in the child, read back in the parent; a child that dies or exits
// without answering gives "child ended without an answer".
std::string run_forked(const std::function<std::string()>& body);

}  // namespace ulvetra::test
