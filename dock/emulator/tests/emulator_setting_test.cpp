#include "dock/emulator/emulator_setting.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dock/emulator/tests/test_support.hpp"

namespace dock::emulator {
namespace {

TEST(EmulatorSettingTest, ReadsEveryOption) {
  // Mixes the accepted number forms: 0x10 gives 16 and plain 11 is decimal, while vid and pid are
  // hexadecimal with or without a prefix, so 0abc gives 0x0ABC.
  auto parsed = ParseEmulatorSetting(
      "emulator:/tmp/card.img,speed=instant,connect_delay=0x10,watch=out,refuse=11,never_connect=1,"
      "silent_connect=yes,stall=0x82,fail_after=4096,remove_after=0,corrupt_at=0x4201,vid=0abc,pid=0x12EF");
  ASSERT_TRUE(parsed.setting) << parsed.error;
  // Refers into `parsed`, so it must not be used once `parsed` is assigned again below.
  const auto& s = parsed.setting->settings;
  EXPECT_EQ(parsed.setting->image, "/tmp/card.img");
  EXPECT_EQ(s.speed, BusSpeed::Instant);
  EXPECT_EQ(s.connect_delay_ms, 16u);
  EXPECT_FALSE(s.watch_present);
  EXPECT_EQ(s.faults.refuse_request, 11);
  EXPECT_TRUE(s.faults.never_connect);
  EXPECT_TRUE(s.faults.silent_connect);
  EXPECT_EQ(s.faults.stall_endpoint, 0x82);
  EXPECT_EQ(s.faults.fail_after_bytes, 4096u);
  EXPECT_EQ(s.faults.remove_after_bytes, 0u);
  EXPECT_EQ(s.faults.corrupt_address, 0x4201u);
  EXPECT_EQ(s.identity, (DockIdentity{0x0ABC, 0x12EF}));

  parsed = ParseEmulatorSetting("emulator:card.img");
  ASSERT_TRUE(parsed.setting) << parsed.error;
  EXPECT_EQ(parsed.setting->settings.speed, BusSpeed::FullSpeed);
  EXPECT_TRUE(parsed.setting->settings.watch_present);
  EXPECT_EQ(parsed.setting->settings.faults, DockFaults{});
  // Compared with the current identity, not the built-in one, so the test also holds when
  // ZOLARIA_DOCK_ID is set.
  EXPECT_EQ(parsed.setting->settings.identity, CurrentDockIdentity());
}

TEST(EmulatorSettingTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    const char* text;
    const char* says;
  };
  // Each text has one thing wrong, and `says` is only a part of the expected message. Several sit
  // next to a limit: 256 is one above the largest request number, 12345 has one digit too many,
  // and 0x83 is a real endpoint but not a bulk one. A repeated option is refused; the last value
  // does not win.
  const Case cases[] = {
      {"usb", "not an emulated dock"},
      {"emulator:", "no card image"},
      {"emulator:c.img,colour=red", "unknown emulator option 'colour'"},
      {"emulator:c.img,speed", "not option=value"},
      {"emulator:c.img,=3", "not option=value"},
      {"emulator:c.img,speed=warp", "expected full or instant"},
      {"emulator:c.img,connect_delay=-1", "connect_delay: bad value '-1'"},
      {"emulator:c.img,connect_delay=9999999", "0 to 600000"},
      {"emulator:c.img,watch=maybe", "in or out"},
      {"emulator:c.img,refuse=256", "0 to 255"},
      {"emulator:c.img,never_connect=2", "1 or 0"},
      {"emulator:c.img,stall=0x83", "0x01 or 0x82"},
      {"emulator:c.img,fail_after=lots", "byte count"},
      {"emulator:c.img,corrupt_at=-1", "a card address"},
      {"emulator:c.img,vid=12345", "4 hexadecimal digits"},
      {"emulator:c.img,pid=zz", "4 hexadecimal digits"},
      {"emulator:c.img,speed=full,speed=instant", "given twice"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseEmulatorSetting(c.text);
    EXPECT_FALSE(parsed.setting) << c.text;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.text << ": " << parsed.error;
  }
}

TEST(EmulatorSettingTest, OpensTheDockOnItsImage) {
  testing::TempDir dir;
  const std::string path = dir / "card.img";
  // Opening does not create a missing image; the error names the command that does.
  auto missing = OpenEmulatedDock("emulator:" + path);
  EXPECT_FALSE(missing.model);
  EXPECT_NE(missing.error.find("zolaria card create"), std::string::npos) << missing.error;

  ASSERT_TRUE(CardImage::Create(path, 1 << 20).image);
  // The options must reach both halves: watch=out shows in the model's status, vid and pid in what
  // the bus lists.
  auto dock = OpenEmulatedDock("emulator:" + path + ",watch=out,vid=1234,pid=5678");
  ASSERT_TRUE(dock.model) << dock.error;
  EXPECT_FALSE(dock.model->Status().present());
  const auto listed = usb::FindDevices(*dock.bus, 0x1234, 0x5678);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(dock.bus->Open(listed[0]));
  EXPECT_EQ(dock.model->card().size(), 1u << 20);

  EXPECT_FALSE(OpenEmulatedDock("emulator:" + path + ",bogus=1").model);
}

// The dock's README lists the options as the table the parser reads.
TEST(EmulatorSettingTest, TheReadmeListsTheOptionsTheParserReads) {
  std::ifstream readme(ZOLARIA_EMULATOR_README);
  ASSERT_TRUE(readme) << ZOLARIA_EMULATOR_README;
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(EmulatorOptionsMarkdown()), std::string::npos)
      << "dock/emulator/README.md should hold these rows as they stand:\n" << EmulatorOptionsMarkdown();
  // Every option of the table is one the parser takes, with the default it says.
  for (const auto& option : EmulatorOptions()) {
    DockSettings settings;
    EXPECT_NE(ApplyEmulatorOptions(std::string(option.key) + "=?", settings).find(option.values), std::string::npos)
        << option.key << ": a bad value is refused with the values the table gives";
  }
  DockSettings settings;
  EXPECT_EQ(ApplyEmulatorOptions("refuse=0x21,stall=0x82,fail_after=1000", settings), "");
  EXPECT_EQ(settings.faults.refuse_request, 0x21);
  EXPECT_EQ(settings.faults.stall_endpoint, 0x82);
  EXPECT_EQ(settings.faults.fail_after_bytes, 1000u);
  EXPECT_EQ(settings.connect_delay_ms, DockSettings{}.connect_delay_ms) << "what is not named stays";
}

}  // namespace
}  // namespace dock::emulator
