// Calls that must not block on a FIFO or a device at a configured name, tried with a bound.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace bounded_call {

// The call's result when it ended within the bound; nullopt when it was still running then. A
// call that waits in open() for the FIFO's other end is then let go on by opening that end, so
// that the test ends instead of hanging.
template <typename Call>
auto Within(Call call, const std::string& fifo,
            std::chrono::milliseconds bound = std::chrono::seconds(1))
    -> std::optional<decltype(call())> {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(bound) == std::future_status::ready) return running.get();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  running.wait();
  if (writer >= 0) ::close(writer);
  if (reader >= 0) ::close(reader);
  return std::nullopt;
}

}  // namespace bounded_call
