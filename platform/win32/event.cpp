// Events over the system's event objects; the handle is the system's HANDLE (32 bits here).
#include "platform/event.hpp"

#include <map>
#include <new>
#include <mutex>
#include <vector>

#include "platform/win32/system.hpp"

namespace platform {
namespace {

static_assert(sizeof(HANDLE) <= sizeof(EventHandle), "an event's handle crosses the dock's registration in 32 bits");

struct Table {
  std::mutex lock;
  std::map<EventHandle, std::weak_ptr<Event>> events;  // our own, to hand out the same object again
};

Table& table() {
  static Table* instance = new Table;  // outlives every static event
  return *instance;
}

HANDLE AsHandle(EventHandle handle) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }

}  // namespace

Event::Event(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), set_(initially_set) {}

std::shared_ptr<Event> Event::Create(bool manual_reset, bool initially_set) {
  HANDLE object = ::CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr);
  if (object == nullptr) throw std::bad_alloc();
  std::shared_ptr<Event> event(new Event(manual_reset, initially_set));
  event->handle_ = static_cast<EventHandle>(reinterpret_cast<uintptr_t>(object));
  Table& t = table();
  std::lock_guard guard(t.lock);
  t.events[event->handle_] = event;
  return event;
}

Event::~Event() {
  {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.events.find(handle_);
    if (it != t.events.end() && it->second.expired()) t.events.erase(it);
  }
  ::CloseHandle(AsHandle(handle_));
}

void Event::Set() { ::SetEvent(AsHandle(handle_)); }

void Event::Reset() { ::ResetEvent(AsHandle(handle_)); }

bool Event::IsSet() const {
  if (::WaitForSingleObject(AsHandle(handle_), 0) != WAIT_OBJECT_0) return false;
  // Looking must not consume an auto-reset event.
  if (!manual_reset_) ::SetEvent(AsHandle(handle_));
  return true;
}

bool Event::Wait(uint32_t timeout_ms) { return ::WaitForSingleObject(AsHandle(handle_), timeout_ms) == WAIT_OBJECT_0; }

std::shared_ptr<Event> FindEvent(EventHandle handle) {
  if (handle == 0) return nullptr;
  {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.events.find(handle);
    if (it != t.events.end())
      if (auto event = it->second.lock()) return event;
  }
  // Made by another module of the process: ours to use while we hold the duplicate.
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(handle), ::GetCurrentProcess(), &duplicate,
                         EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, 0))
    return nullptr;
  std::shared_ptr<Event> event(new Event(true, false));
  event->handle_ = static_cast<EventHandle>(reinterpret_cast<uintptr_t>(duplicate));
  return event;
}

std::optional<size_t> WaitForAny(std::span<Event* const> events, uint32_t timeout_ms) {
  std::vector<HANDLE> handles;
  std::vector<size_t> index;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == nullptr) continue;
    handles.push_back(AsHandle(events[i]->handle_));
    index.push_back(i);
  }
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
    if (timeout_ms != INFINITE) ::Sleep(timeout_ms);
    return std::nullopt;
  }
  // The lowest index among those signalled, as the system picks it.
  const DWORD woken =
      ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout_ms);
  if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) return index[woken - WAIT_OBJECT_0];
  return std::nullopt;
}

}  // namespace platform
