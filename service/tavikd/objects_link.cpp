// SPDX-License-Identifier: Apache-2.0
// /org/tavik/HeadUnit1/Link: the serial port's state and the link's
// counters (tavik_get_link_stats), and the daemon's own signal count.
#include "bus_names.h"
#include "objects.h"
#include "org.tavik.HeadUnit1.Link.adaptor.h"
#include "tavik_platform.h"

namespace tavikd {

namespace {

// Publishes the state of the serial link as read-only D-Bus properties. Each read calls the driver
// at that moment; the counters come from a fresh copy of its statistics, while the signal count is
// read through a pointer to the daemon's own counter. Nothing here changes the driver, so there is
// no hook to run after a call, and only the port's state and the last error are watched.
class LinkObject final : public sdbus::AdaptorInterfaces<org::tavik::HeadUnit1::Link_adaptor>,
                         public FamilyObject {
 public:
  LinkObject(sdbus::IConnection& bus, const uint64_t* signals_emitted)
      : AdaptorInterfaces(bus, tavik::dbus::ObjectPath(tavik::dbus::Family::kLink)),
        m_signals(signals_emitted) {
    // m_signals is already set at this point, so a property read that arrives right after
    // registration finds a usable pointer.
    registerAdaptor();
    // The counters change with every frame and are read when wanted; the
    // port's state is announced.
    Watch(&getObject(), INTERFACE_NAME,
          {TAVIKD_WATCH(PortState), TAVIKD_WATCH(PortStateName), TAVIKD_WATCH(LastError)});
  }
  ~LinkObject() override { unregisterAdaptor(); }

  // The link has no notification signal to emit, but the base class requires the method.
  void Notify(const std::string&, uint32_t, uint32_t) override {}

 private:
  static tavik_link_stats Stats() {
    // Zeroed first, so a field that the call leaves alone reads as 0. Each getter takes its own
    // copy, so two counters read one after the other may belong to different moments.
    tavik_link_stats s{};
    tavik_get_link_stats(&s);
    return s;
  }

  int32_t PortState() override { return tavik_link_state(); }
  // Asks for the state again, so it can differ from a PortState read just before.
  std::string PortStateName() override { return tavik_link_state_name(tavik_link_state()); }
  uint32_t LastError() override { return Stats().last_error; }
  uint64_t FramesSent() override { return Stats().frames_sent; }
  uint64_t Retransmissions() override { return Stats().retransmissions; }
  uint64_t FramesAbandoned() override { return Stats().frames_abandoned; }
  uint64_t AcksReceived() override { return Stats().acks_received; }
  uint64_t AcksWritten() override { return Stats().acks_written; }
  uint64_t FramesReceived() override { return Stats().frames_received; }
  uint64_t BadChecksums() override { return Stats().bad_checksums; }
  uint64_t PartialFramesAbandoned() override { return Stats().partial_frames_abandoned; }
  uint64_t BytesRead() override { return Stats().bytes_read; }
  uint64_t BytesWritten() override { return Stats().bytes_written; }
  uint64_t QueueRefusals() override { return Stats().queue_refusals; }
  uint64_t NotificationsLost() override { return Stats().notifications_lost; }
  uint64_t LastFrameSentMs() override { return Stats().last_frame_sent_ms; }
  uint64_t LastFrameReceivedMs() override { return Stats().last_frame_received_ms; }
  uint64_t SignalsEmitted() override { return *m_signals; }

  // Not owned: the counter must not be null and must outlive this object.
  const uint64_t* m_signals;
};

}  // namespace

std::unique_ptr<FamilyObject> MakeLinkObject(sdbus::IConnection& bus,
                                             const uint64_t* signals_emitted) {
  return std::make_unique<LinkObject>(bus, signals_emitted);
}

}  // namespace tavikd
