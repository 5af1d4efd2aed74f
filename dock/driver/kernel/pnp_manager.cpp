#include "dock/driver/kernel/pnp_manager.hpp"

namespace dock::driver::kernel {

PnpManager::PnpManager() : thread_([this] { Run(); }) {}

PnpManager::~PnpManager() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void PnpManager::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_);
    work_.push_back(std::move(work));
  }
  cv_.notify_all();
}

void PnpManager::Settle() {
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return work_.empty() && !busy_; });
}

void PnpManager::Run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (work_.empty()) return;
    auto work = std::move(work_.front());
    work_.pop_front();
    busy_ = true;
    lock.unlock();
    work();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace dock::driver::kernel
