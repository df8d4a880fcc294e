#pragma once
// A mutex that remembers a holder that unwound by an exception, so that later
// users refuse the possibly half-changed value instead of trusting it.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace util {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: this holder is unwinding.
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return Guard(*this, std::move(lock));
  }

  // For shutdown paths that must reach the value all the same (stopping a child
  // process at quit): the lock whether or not a holder unwound.
  Guard lock_even_if_poisoned() { return Guard(*this, std::unique_lock<std::mutex>(mutex_)); }

  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
};

}  // namespace util
