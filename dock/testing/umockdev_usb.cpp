/*
 * Emulates one USB device for libusb by answering the ioctls made on its device node. AddDevice
 * describes the device to the testbed and puts a FIFO in place of the node; Handle then receives
 * each ioctl. A submitted URB goes into its endpoint's queue, a worker thread for that endpoint
 * runs it against the UsbFunction, and Complete moves it to the reap list, where Reap hands it
 * back to the client. The FIFO's fill state tells a polling client whether anything can be reaped.
 * One mutex guards the queues, claims and flags, and workers release it while a transfer runs.
 */
#include "dock/testing/umockdev_usb.hpp"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

// umockdev's header is C with GLib; keep its warnings out of ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <umockdev.h>
#pragma GCC diagnostic pop

namespace dock::testing {

bool UnderUmockdev() {
  const char* preload = std::getenv("LD_PRELOAD");
  // A substring match, because LD_PRELOAD may hold a full path or several libraries.
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

namespace {

constexpr const char* kSysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Must agree with the N:, BUSNUM, DEVNUM and DEVNAME entries that AddDevice writes out in full.
constexpr const char* kDevNode = "/dev/bus/usb/001/002";

// A URB's status field holds a negative errno, as the kernel writes it. Statuses without a case
// here, such as the InvalidParam that Run gives a control buffer that is too short, become
// -EPROTO.
int NegativeErrno(usb::UsbStatus status) {
  switch (status) {
    case usb::UsbStatus::Ok: return 0;
    case usb::UsbStatus::Stall: return -EPIPE;
    case usb::UsbStatus::Cancelled: return -ENOENT;
    case usb::UsbStatus::NoDevice: return -ENODEV;
    case usb::UsbStatus::Overflow: return -EOVERFLOW;
    case usb::UsbStatus::Timeout: return -ETIMEDOUT;
    default: return -EPROTO;
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Two hex digits and the terminating null.
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

// One URB between submit and reap.
struct Urb {
  // This reference and the one below are owned here and dropped in the destructor, so the client's
  // copies last as long as a queue, the reap list or a thread still shares the Urb.
  UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb (a local copy umockdev syncs back)
  UMockdevIoctlData* buffer = nullptr;  // its data buffer
  // Where the usbdevfs_urb lies in the client's memory; Discard finds a URB by it.
  gulong client_address = 0;
  uint8_t type = 0;
  // The key into queues and workers; 0 for every control URB.
  uint8_t endpoint = 0;
  // A running URB stays in its queue until Complete takes it out, and only its worker completes
  // it.
  bool running = false;
  // Once set it stays set, so a second discard of the same URB finds nothing and gets EINVAL.
  bool discarded = false;

  usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
  std::span<uint8_t> data() const {
    return {reinterpret_cast<uint8_t*>(buffer->data), static_cast<size_t>(buffer->data_len)};
  }
  ~Urb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (urb != nullptr) g_object_unref(urb);
  }
};

}  // namespace

struct UmockdevUsb::Impl {
  std::shared_ptr<UsbFunction> function;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  gulong signal_id = 0;
  gulong vanished_id = 0;
  std::string error;
  // Counts accepted URBs only, not refused ones; atomic so that it can be read without m.
  std::atomic<uint64_t> submitted{0};

  std::mutex m;
  // Shared by the workers and the canceller, so it needs notify_all: waking a single thread could
  // pick one with nothing to do.
  std::condition_variable wake;
  bool stopping = false;
  bool unplugged = false;
  std::map<uint8_t, std::deque<std::shared_ptr<Urb>>> queues;  // per endpoint, waiting or running
  // One thread per endpoint, started by its first URB and kept through unplug and replug, so a
  // read that blocks on one endpoint does not hold up the others.
  std::map<uint8_t, std::thread> workers;
  // Finished URBs in the order they completed, which is the order Reap returns them.
  std::deque<std::shared_ptr<Urb>> reapable;
  std::thread canceller;  // repeats Cancel until a discarded URB's call has let go
  // Which opener of the node holds each interface, as usbdevfs keeps it per open file: another
  // opener's claim, or its transfers on a claimed interface's endpoints, get EBUSY.
  std::map<unsigned int, UMockdevIoctlClient*> claims;
  int node_fd = -1;    // our end of the FIFO standing in for the device node
  bool node_byte = false;  // the FIFO holds its byte: nothing to reap, no POLLOUT for libusb

  void SetReapable(bool anything) {
    // Called with m held. A one-page pipe holding one byte is full and reports no POLLOUT.
    if (node_fd < 0) return;
    // Taking the byte out makes the FIFO writable, so poll reports POLLOUT and libusb comes to
    // reap; putting it back ends that. node_byte changes only when the byte really moved, so it
    // keeps matching what the pipe holds.
    if (anything && node_byte) {
      char byte;
      if (::read(node_fd, &byte, 1) == 1) node_byte = false;
    } else if (!anything && !node_byte) {
      const char byte = 0;
      if (::write(node_fd, &byte, 1) == 1) node_byte = true;
    }
  }

  // Used for the first plug and for each replug. On failure it returns false and leaves the reason
  // in error.
  bool AddDevice() {
    const std::vector<uint8_t> device = function->DeviceDescriptor();
    const std::vector<uint8_t> config = function->ConfigDescriptor();
    // 18 bytes is a full device descriptor and 9 the fixed part of a configuration descriptor; the
    // reads of bytes 8 to 13 below rely on this check.
    if (device.size() < 18 || config.size() < 9) {
      error = "the function has no descriptors";
      return false;
    }
    char ids[64];
    // Descriptor fields are little-endian, so the high byte is printed first: bytes 34 12 at
    // offsets 8 and 9 give "1234".
    std::snprintf(ids, sizeof ids, "%02x%02x/%02x%02x/%02x%02x", device[9], device[8], device[11], device[10],
                  device[13], device[12]);
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%02x%02x", device[9], device[8]);
    std::snprintf(product, sizeof product, "%02x%02x", device[11], device[10]);
    // The sysfs descriptors file is the device descriptor followed directly by the configuration,
    // in binary.
    std::vector<uint8_t> descriptors = device;
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    // The P: line wants the path without its "/sys" prefix, hence the skip of four characters. The
    // doubled backslashes leave a literal \n in the record, which umockdev turns into the newline
    // that ends a sysfs attribute; H: carries binary content as hex.
    const std::string record = std::string("P: ") + (kSysPath + 4) +
                               "\n"
                               "N: bus/usb/001/002\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: DRIVER=usb\n"
                               "E: BUSNUM=001\n"
                               "E: DEVNUM=002\n"
                               "E: DEVNAME=/dev/bus/usb/001/002\n"
                               "E: PRODUCT=" +
                               ids +
                               "\n"
                               "A: busnum=1\\n\n"
                               "A: devnum=2\\n\n"
                               "A: bConfigurationValue=1\\n\n"
                               "A: speed=12\\n\n"
                               "A: idVendor=" +
                               vendor +
                               "\\n\n"
                               "A: idProduct=" +
                               product +
                               "\\n\n"
                               "H: descriptors=" +
                               Hex(descriptors) + "\n";
    GError* gerror = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &gerror)) {
      error = std::string("umockdev refused the device: ") + (gerror ? gerror->message : "?");
      if (gerror) g_error_free(gerror);
      return false;
    }
    // Make the node a FIFO so libusb's poll waits for something to reap instead of spinning.
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    // The real path inside the testbed's directory, not the /dev path that clients open.
    const std::string node = std::string(root) + kDevNode;
    g_free(root);
    ::unlink(node.c_str());
    // mkfifo fails on an existing path, so the node the testbed has just made is unlinked first.
    if (::mkfifo(node.c_str(), 0666) != 0) {
      error = "cannot make the device node a FIFO";
      return false;
    }
    std::lock_guard lock(m);
    if (node_fd >= 0) ::close(node_fd);
    // On Linux, opening a FIFO for both directions succeeds without another opener, and
    // SetReapable needs to read as well as write through this descriptor.
    node_fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (node_fd < 0) {
      error = "cannot open the device node FIFO";
      return false;
    }
    ::fcntl(node_fd, F_SETPIPE_SZ, 4096);
    // The new FIFO starts empty whatever the old one held. SetReapable then fills it unless
    // finished URBs are still waiting to be reaped.
    node_byte = false;
    SetReapable(!reapable.empty());
    return true;
  }

  // Writes the result into the client's URB, moves it from its queue to the reap list and signals
  // the FIFO. status is 0 or a negative errno.
  void Complete(const std::shared_ptr<Urb>& urb, int status, size_t actual) {
    // Called with m held.
    auto* f = urb->fields();
    f->status = status;
    f->actual_length = static_cast<int>(actual);
    auto& queue = queues[urb->endpoint];
    // Searched by identity, because the finished URB need not be at the front: a waiting one can
    // be discarded while an earlier one still runs.
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (*it == urb) {
        queue.erase(it);
        break;
      }
    }
    reapable.push_back(urb);
    SetReapable(true);
  }

  // Called without m, since the function's bulk and interrupt calls may block until cancelled.
  std::pair<usb::UsbStatus, size_t> Run(const Urb& urb) {
    auto data = urb.data();
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
      // A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it.
      if (data.size() < 8) return {usb::UsbStatus::InvalidParam, 0};
      const SetupPacket setup = SetupPacket::Decode(std::span<const uint8_t, 8>(data.first<8>()));
      // The stage is bounded by both the requested length and the buffer: a request for 64 bytes
      // in a 26-byte buffer gets a stage of 18.
      auto stage = data.subspan(8, std::min<size_t>(setup.length, data.size() - 8));
      if (setup.type() == USB_TYPE_STANDARD) return Standard(setup, stage);
      usb::UsbResult r = function->Control(setup, stage);
      return {r.status, r.transferred};
    }
    usb::UsbResult r;
    // Other types go by the direction bit of the endpoint address: 0x82 is read with BulkIn, 0x02
    // is written with BulkOut.
    if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT) r = function->InterruptIn(urb.endpoint, data);
    else if ((urb.endpoint & USB_DIR_IN) != 0) r = function->BulkIn(urb.endpoint, data);
    else r = function->BulkOut(urb.endpoint, data);
    return {r.status, r.transferred};
  }

  std::pair<usb::UsbStatus, size_t> Standard(const SetupPacket& setup, std::span<uint8_t> stage) {
    auto give = [&](const std::vector<uint8_t>& bytes) -> std::pair<usb::UsbStatus, size_t> {
      // A descriptor longer than the request is cut, not refused: a host asking for the first 9
      // bytes of a 32-byte configuration gets exactly 9.
      const size_t n = std::min(bytes.size(), stage.size());
      std::copy_n(bytes.begin(), n, stage.begin());
      return {usb::UsbStatus::Ok, n};
    };
    if (setup.request == USB_REQ_GET_DESCRIPTOR && setup.device_to_host()) {
      // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
      // string 2.
      const auto kind = static_cast<uint8_t>(setup.value >> 8);
      const auto index = static_cast<uint8_t>(setup.value);
      if (kind == USB_DT_DEVICE) return give(function->DeviceDescriptor());
      // There is a single configuration, so another index stalls, as does a string the function
      // does not have.
      if (kind == USB_DT_CONFIG && index == 0) return give(function->ConfigDescriptor());
      if (kind == USB_DT_STRING) {
        if (auto text = function->StringDescriptor(index, setup.index)) return give(*text);
      }
      return {usb::UsbStatus::Stall, 0};
    }
    // A halt cleared by control request ends in the same ClearHalt call as the USBDEVFS_CLEAR_HALT
    // ioctl.
    if (setup.request == USB_REQ_CLEAR_FEATURE && setup.recipient() == USB_RECIP_ENDPOINT &&
        setup.value == USB_FEATURE_ENDPOINT_HALT) {
      function->ClearHalt(static_cast<uint8_t>(setup.index));
      return {usb::UsbStatus::Ok, 0};
    }
    // Accepted without effect; the function is not told of it.
    if (setup.request == USB_REQ_SET_CONFIGURATION || setup.request == USB_REQ_SET_INTERFACE) return {usb::UsbStatus::Ok, 0};
    return {usb::UsbStatus::Stall, 0};
  }

  // Runs one endpoint's URBs one at a time until stopping is set. m is held throughout except
  // while waiting and during the transfer itself.
  void Worker(uint8_t endpoint) {
    std::unique_lock lock(m);
    while (!stopping) {
      auto& queue = queues[endpoint];
      std::shared_ptr<Urb> urb;
      // Takes the oldest URB not yet started, so an endpoint's transfers run in the order they
      // were submitted.
      for (auto& candidate : queue) {
        if (!candidate->running) {
          urb = candidate;
          break;
        }
      }
      if (!urb) {
        // No predicate is needed: the loop scans the queue again after each wake, and m is held
        // from the scan to the wait, so a submit in between cannot be missed.
        wake.wait(lock);
        continue;
      }
      // From here on Discard only marks the URB and leaves its completion to this thread;
      // otherwise it could be completed twice.
      urb->running = true;
      if (urb->discarded) {
        Complete(urb, -ENOENT, 0);
        continue;
      }
      // Copied while m is held, because the choice below is made after unlocking.
      const bool gone = unplugged;
      lock.unlock();
      auto [status, actual] = gone ? std::pair{usb::UsbStatus::NoDevice, size_t{0}} : Run(*urb);
      lock.lock();
      // Checked again because things may have changed during the call. An unplug overrides even a
      // success. A discarded URB that still finished Ok keeps its result, as the cancel came too
      // late; one that ended otherwise reports -ENOENT, with whatever length it had moved.
      if (unplugged) status = usb::UsbStatus::NoDevice;
      else if (urb->discarded && status != usb::UsbStatus::Ok) status = usb::UsbStatus::Cancelled;
      Complete(urb, NegativeErrno(status), actual);
    }
  }

  // Queues the URB and answers at once; the transfer's own result comes later through Reap. A
  // failure here means that nothing was queued.
  gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* gerror = nullptr;
    UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &gerror);
    if (urb_data == nullptr) {
      if (gerror) g_error_free(gerror);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    auto urb = std::make_shared<Urb>();
    urb->urb = urb_data;
    auto* f = urb->fields();
    urb->type = f->type;
    // Control URBs share one queue, whatever the endpoint field says.
    urb->endpoint = urb->type == USBDEVFS_URB_TYPE_CONTROL ? 0 : f->endpoint;
    urb->client_address = urb_data->client_addr;
    // A negative length is taken as 0; cast directly to the unsigned gsize it would become
    // enormous.
    urb->buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                              static_cast<gsize>(std::max(f->buffer_length, 0)), &gerror);
    if (urb->buffer == nullptr) {
      if (gerror) g_error_free(gerror);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    std::lock_guard lock(m);
    // Tested under the same lock as the push below, so no URB can slip into a queue after Unplug
    // has emptied it.
    if (unplugged) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    // MayUse also claims a free interface for this client, so a successful submit can leave a
    // claim behind.
    if (const auto interface = UrbInterface(*urb); interface && !MayUse(client, *interface)) {
      umockdev_ioctl_client_complete(client, -1, EBUSY);
      return TRUE;
    }
    ++submitted;
    queues[urb->endpoint].push_back(urb);
    // The new thread first waits for m, so by the time it scans the queue this URB is in it.
    if (workers.count(urb->endpoint) == 0) {
      const uint8_t endpoint = urb->endpoint;
      workers.emplace(endpoint, std::thread([this, endpoint] { Worker(endpoint); }));
    }
    wake.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    std::lock_guard lock(m);
    // ENODEV comes only once the list is empty, so URBs ended by an unplug can still be collected.
    // This is what USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises.
    if (reapable.empty()) {
      SetReapable(false);
      umockdev_ioctl_client_complete(client, -1, unplugged ? ENODEV : EAGAIN);
      return TRUE;
    }
    std::shared_ptr<Urb> urb = reapable.front();
    reapable.pop_front();
    GError* gerror = nullptr;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), &gerror);
    if (pointer == nullptr) {
      if (gerror) g_error_free(gerror);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    // The client's pointer variable is set to its own usbdevfs_urb, and the local copy is tied to
    // the answer so that the status, length and data reach the client.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->urb);
    g_object_unref(pointer);
    // The FIFO stays writable while more URBs wait, so the client's next poll returns at once.
    SetReapable(!reapable.empty());
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  gboolean Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // This ioctl passes the URB's address itself as the argument, so it is only compared and not
    // followed.
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    std::shared_ptr<Urb> found;
    {
      std::lock_guard lock(m);
      for (auto& [endpoint, queue] : queues) {
        for (auto& urb : queue) {
          if (urb->client_address == address && !urb->discarded) found = urb;
        }
      }
      // Only queued URBs are searched; one that has already finished gets EINVAL and is still
      // there to be reaped.
      if (!found) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
      }
      found->discarded = true;
      // A waiting URB ends here without reaching the function. A running one has to be let go by
      // the function first, which is the canceller's work.
      if (!found->running) Complete(found, -ENOENT, 0);
    }
    if (found->running) {
      std::lock_guard lock(m);
      if (!canceller.joinable()) canceller = std::thread([this] { Canceller(); });
      wake.notify_all();
    }
    // Success means that the cancel was accepted; the client still has to reap the URB.
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  // A cancel can reach the function just before its call begins and be lost; so it is repeated,
  // under the lock, which keeps the worker from finishing and starting the next URB meanwhile.
  void Canceller() {
    std::unique_lock lock(m);
    while (!stopping) {
      bool any = false;
      for (auto& [endpoint, queue] : queues) {
        for (auto& urb : queue) {
          if (urb->discarded && urb->running) {
            function->Cancel(endpoint);
            any = true;
            // A worker runs one URB at a time, so one Cancel per endpoint is enough in each pass.
            break;
          }
        }
      }
      // Waiting releases m, which gives the worker its chance to complete the URB. The cancel is
      // repeated every 5 ms until none is left, then the thread sleeps until notified.
      if (any) wake.wait_for(lock, std::chrono::milliseconds(5));
      else wake.wait(lock);
    }
  }

  gboolean Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim) {
    UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    if (number == nullptr) return FALSE;
    unsigned int interface = 0;
    std::memcpy(&interface, number->data, sizeof interface);
    g_object_unref(number);
    std::lock_guard lock(m);
    if (unplugged) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    const auto held = claims.find(interface);
    // A client that claims an interface it already holds succeeds; only another client's claim
    // stands in the way.
    const bool other = held != claims.end() && held->second != client;
    if (claim) {
      if (other) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return TRUE;
      }
      claims[interface] = client;
    } else {
      // The kernel refuses to release what this opener does not hold.
      if (held == claims.end() || other) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
      }
      claims.erase(held);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  // Called with m held: whether `client` may use `interface`; a free one becomes its own, as
  // the kernel claims an interface for the first opener that uses it without a claim.
  bool MayUse(UMockdevIoctlClient* client, unsigned int interface) {
    const auto held = claims.find(interface);
    if (held == claims.end()) claims[interface] = client;
    // held still tells whether the interface was free on entry, because inserting into a std::map
    // leaves its iterators, end() included, valid.
    return held == claims.end() || held->second == client;
  }

  // The interface a URB reaches: the dock's one for its data endpoints, the addressed one for a
  // request to an interface, none for a request to the device.
  static std::optional<unsigned int> UrbInterface(const Urb& urb) {
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL) return 0u;
    const auto data = urb.data();
    // The low five bits of the first setup byte name the recipient and the low byte of wIndex the
    // interface: 0x21 gives recipient 1, an interface, while 0x02, an endpoint, gives none.
    if (data.size() < 8 || (data[0] & 0x1F) != USB_RECIP_INTERFACE) return std::nullopt;
    return data[4];
  }

  // A closed node lets go of what its opener claimed, as the kernel does at the last close.
  void Vanished(UMockdevIoctlClient* client) {
    std::lock_guard lock(m);
    std::erase_if(claims, [client](const auto& entry) { return entry.second == client; });
  }

  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<Impl*>(self)->Vanished(client);
  }

  // TRUE means that the ioctl was answered, and each such path completes the client exactly once.
  // FALSE leaves the request unhandled for umockdev.
  gboolean Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        if (caps == nullptr) return FALSE;
        // libusb decides from these bits how to split large transfers and whether to reap after a
        // disconnect.
        const uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                               USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                               USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
        return Claim(client, arg, request == USBDEVFS_CLAIMINTERFACE);
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_RESET:
      case USBDEVFS_RESETEP: {
        // These change nothing in the emulation; they succeed while the device is present and give
        // ENODEV after an unplug.
        std::lock_guard lock(m);
        umockdev_ioctl_client_complete(client, unplugged ? -1 : 0, unplugged ? ENODEV : 0);
        return TRUE;
      }
      case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        if (ep == nullptr) return FALSE;
        unsigned int endpoint = 0;
        std::memcpy(&endpoint, ep->data, sizeof endpoint);
        g_object_unref(ep);
        bool gone = false;
        {
          // m is held only to read the flag, so ClearHalt runs without blocking the queues.
          std::lock_guard lock(m);
          gone = unplugged;
        }
        if (gone) {
          umockdev_ioctl_client_complete(client, -1, ENODEV);
          return TRUE;
        }
        function->ClearHalt(static_cast<uint8_t>(endpoint));
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // driver disconnect: no kernel driver is bound to the dock
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
      case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg);
      case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
      default:
        return FALSE;
    }
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Impl*>(self)->Handle(client);
  }
};

// The ioctl handler is attached before the device is added, so the node is answered from its first
// open. If a step fails, the reason is kept in error and ok() returns false.
UmockdevUsb::UmockdevUsb(std::shared_ptr<UsbFunction> function) : impl_(std::make_unique<Impl>()) {
  impl_->function = std::move(function);
  impl_->testbed = umockdev_testbed_new();
  impl_->handler = umockdev_ioctl_base_new();
  // The handler gets a raw pointer to Impl, which is why the destructor detaches and releases the
  // handler while Impl still exists.
  impl_->signal_id = g_signal_connect_data(impl_->handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), impl_.get(),
                                           nullptr, G_CONNECT_AFTER);
  impl_->vanished_id = g_signal_connect_data(impl_->handler, "client-vanished", G_CALLBACK(&Impl::OnVanished),
                                             impl_.get(), nullptr, G_CONNECT_AFTER);
  GError* gerror = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, kDevNode, impl_->handler, &gerror)) {
    impl_->error = std::string("umockdev cannot attach the ioctl handler: ") + (gerror ? gerror->message : "?");
    if (gerror) g_error_free(gerror);
    return;
  }
  impl_->AddDevice();
}

UmockdevUsb::~UmockdevUsb() {
  {
    std::lock_guard lock(impl_->m);
    // Set under m, so a worker cannot test the flag, miss the notify below and then sleep for
    // good.
    impl_->stopping = true;
    // Makes Submit refuse new URBs, so no worker is added to the map while it is walked below.
    impl_->unplugged = true;
  }
  for (auto& [endpoint, worker] : impl_->workers) impl_->function->Cancel(endpoint);
  impl_->wake.notify_all();
  // The threads use the URBs, the function and the FIFO, so they are joined before any of these is
  // let go.
  for (auto& [endpoint, worker] : impl_->workers) worker.join();
  if (impl_->canceller.joinable()) impl_->canceller.join();
  if (impl_->testbed != nullptr) umockdev_testbed_detach_ioctl(impl_->testbed, kDevNode, nullptr);
  if (impl_->handler != nullptr) g_object_unref(impl_->handler);
  if (impl_->testbed != nullptr) g_object_unref(impl_->testbed);
  if (impl_->node_fd >= 0) ::close(impl_->node_fd);
  impl_->queues.clear();
  impl_->reapable.clear();
}

void UmockdevUsb::Unplug() {
  {
    std::lock_guard lock(impl_->m);
    impl_->unplugged = true;
    impl_->claims.clear();  // the open files now belong to a device that has gone
    // What was waiting ends as on a real unplug; what runs ends when the function lets go.
    for (auto& [endpoint, queue] : impl_->queues) {
      // Collected first, because Complete erases from the very queue being walked and would
      // invalidate its iterators.
      std::vector<std::shared_ptr<Urb>> waiting;
      for (auto& urb : queue)
        if (!urb->running) waiting.push_back(urb);
      for (auto& urb : waiting) {
        urb->running = true;
        impl_->Complete(urb, -ENODEV, 0);
      }
    }
  }
  // Ends the calls in progress; their workers then see unplugged and report -ENODEV.
  for (auto& [endpoint, worker] : impl_->workers) impl_->function->Cancel(endpoint);
  // The event goes out while the testbed still has the device; only then is it removed.
  umockdev_testbed_uevent(impl_->testbed, kSysPath, "remove");
  umockdev_testbed_remove_device(impl_->testbed, kSysPath);
}

void UmockdevUsb::Replug() {
  {
    std::lock_guard lock(impl_->m);
    // Cleared before the add event, so a client that reacts to the event at once is not refused
    // with ENODEV.
    impl_->unplugged = false;
  }
  // Builds the record and the FIFO anew, and announces the device only if that worked.
  if (impl_->AddDevice()) umockdev_testbed_uevent(impl_->testbed, kSysPath, "add");
}

// AddDevice sets error too, so a failed Replug also makes this false.
bool UmockdevUsb::ok() const { return impl_->error.empty(); }
const std::string& UmockdevUsb::error() const { return impl_->error; }
uint64_t UmockdevUsb::urbs_submitted() const { return impl_->submitted; }

}  // namespace dock::testing
