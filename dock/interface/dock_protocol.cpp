/*
 * Builds and reads the 8-byte setup packets of control transfers. One table fixes direction and
 * data length for each vendor request, so callers give only the request number and value.
 */
#include "dock/interface/dock_protocol.hpp"

#include "platform/byte_order.hpp"

namespace dock {

std::array<uint8_t, SetupPacket::kSize> SetupPacket::Encode() const {
  std::array<uint8_t, kSize> b{request_type, request};
  // The 16-bit fields are little-endian whatever the host's byte order: a value of 0x0303 in bytes
  // 2 and 3, a length of 16 as 10 00 in bytes 6 and 7.
  zolaria::StoreLe16(b, 2, value);
  zolaria::StoreLe16(b, 4, index);
  zolaria::StoreLe16(b, 6, length);
  return b;
}

SetupPacket SetupPacket::Decode(std::span<const uint8_t, kSize> b) {
  return {b[0], b[1], zolaria::LoadLe16(b, 2), zolaria::LoadLe16(b, 4), zolaria::LoadLe16(b, 6)};
}

std::optional<VendorRequestForm> FindVendorRequest(uint8_t request) {
  static constexpr VendorRequestForm kForms[] = {
      {DOCK_REQ_WRITE_CONDITION, kVendorOut, 16}, {DOCK_REQ_READ_CONDITION, kVendorOut, 16},
      {DOCK_REQ_ERASE_CONDITION, kVendorOut, 16}, {DOCK_REQ_ABORT, kVendorOut, 0},
      {DOCK_REQ_GET_STATUS, kVendorIn, 4},        {DOCK_REQ_GET_CID, kVendorIn, 16},
      {DOCK_REQ_GET_CSD, kVendorIn, 16},          {DOCK_REQ_CONNECT, kVendorIn, 1},
      {DOCK_REQ_DISCONNECT, kVendorOut, 0},
  };
  for (const auto& form : kForms)
    if (form.request == request) return form;
  return std::nullopt;
}

SetupPacket VendorSetup(uint8_t request, uint16_t value) {
  const auto form = FindVendorRequest(request);
  // An undefined request still gets a packet, outgoing and without a data stage.
  if (!form) return {kVendorOut, request, value, 0, 0};
  return {form->request_type, request, value, 0, form->length};
}

SetupPacket StringDescriptorSetup(uint8_t index, uint16_t length) {
  return {USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE, USB_REQ_GET_DESCRIPTOR,
          static_cast<uint16_t>((USB_DT_STRING << 8) | index), USB_LANG_EN_US, length};
}

}  // namespace dock
