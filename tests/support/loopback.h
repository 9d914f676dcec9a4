#pragma once
// Loopback ports for tests of peers that are absent or silent.

namespace ulvetra::test {

// Listens on a loopback port and never accepts: connections complete, replies never come.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A loopback port that nothing listens on: bound a moment ago, never listened on, closed.
int unused_port();

}  // namespace ulvetra::test
