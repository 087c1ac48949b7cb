/*
 * Starts each user's body on a pthread with a kUserStackBytes stack, and joins them all in JoinAll
 * or the destructor. The body goes to the heap and its pointer to RunBody, which then owns it.
 */
#include "run/user_threads.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zelvar_host {

namespace {

void* RunBody(void* argument) {
  // Frees the heap copy of the body once it returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

UserThreads::~UserThreads() { JoinAll(); }

void UserThreads::Start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // Room made before the thread starts, so that a started thread is always
  // joined; doubled, since growing by one copied every thread so far at
  // each start.
  if (threads_.size() == threads_.capacity()) threads_.reserve(2 * threads_.size() + 64);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kUserStackBytes);
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, &RunBody, owned.get());
    pthread_attr_destroy(&attributes);
    if (error == 0) {
      // The new thread owns the body only once it has started; on any failure `owned` still frees
      // it as the exception leaves.
      owned.release();
      threads_.push_back(thread);
      return;
    }
  }
  const std::string started = std::to_string(threads_.size());
  // With 3 threads started, this names user 4 and reads "3 users started, each with a 1024 KiB
  // stack".
  throw std::runtime_error("cannot start the thread of user " + std::to_string(threads_.size() + 1) + " (" + started +
                           " user" + (threads_.size() == 1 ? "" : "s") + " started, each with a " +
                           std::to_string(kUserStackBytes >> 10) + " KiB stack): " + std::strerror(error) +
                           "; run fewer --users");
}

void UserThreads::JoinAll() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Cleared so that JoinAll then the destructor never join a thread twice.
  threads_.clear();
}

}  // namespace zelvar_host
