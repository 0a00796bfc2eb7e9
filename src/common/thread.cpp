/*
 * Runs a function on a new, named pthread. create hands name and body over in a heap-allocated
 * Start, which thread_main takes, names the thread from and runs. start_thread detaches the
 * thread, so its body must not rely on the caller's locals; run_on_thread joins it, so its body
 * may.
 */
#include "common/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

#include "common/fatal.hpp"

namespace velto {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* data) {
  // Takes ownership, so Start is freed when the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(data));
  set_thread_name(std::move(start->name));
  start->body();
  return nullptr;
}

Result<pthread_t> create(std::string name, std::function<void()> body, size_t stack_size,
                         bool detached) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return error(std::strerror(rc));
  int rc = stack_size ? pthread_attr_setstacksize(&attr, stack_size) : 0;
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number instead of setting errno. On this path the
  // unique_ptr still owns Start and frees it.
  if (rc != 0) return error(std::strerror(rc));
  start.release();  // the thread owns it now
  return thread;
}

}  // namespace

Status start_thread(std::string name, std::function<void()> body, size_t stack_size) {
  auto thread = create(std::move(name), std::move(body), stack_size, true);
  if (!thread) return error(thread.error());
  return ok_status();
}

Status run_on_thread(std::string name, std::function<void()> body, size_t stack_size) {
  auto thread = create(std::move(name), std::move(body), stack_size, false);
  if (!thread) return error(thread.error());
  pthread_join(*thread, nullptr);
  return ok_status();
}

}  // namespace velto
