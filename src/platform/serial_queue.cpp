/*
 * Hands jobs from posting threads to one worker through a deque; lock_ guards both the deque and
 * the stop flag.
 */
#include "platform/serial_queue.h"

namespace ulvetra {

// worker_ is declared last, so the members run() uses exist before it starts.
SerialQueue::SerialQueue() : worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  worker_.join();
}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the lock released, so a job may post to its own queue.
    job();
  }
}

}  // namespace ulvetra
