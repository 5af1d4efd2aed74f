#include "remover/driver_remover.hpp"

#include <algorithm>

#include "platform/message_box.hpp"
#include "remover/system_registry.hpp"

namespace remover {

namespace {

// RegQueryValueEx into a 256-byte buffer: a longer value does not read.
constexpr size_t kValueBufferSize = 256;

std::vector<std::string> Names(const StringTable& table, int first) {
  std::vector<std::string> names;
  for (int k = 0; k < kEntriesPerList; ++k)
    if (auto name = table.Entry(first + k)) names.push_back(std::move(*name));
  return names;
}

}  // namespace

void RemoveDeviceKeys(RegistryKeys& registry, const StringTable& table, RemovalReport& report) {
  for (const auto& id : Names(table, kFirstDeviceIdString)) {
    const std::string device_key = kDeviceKeyBase + id;
    if (!registry.OpenKey(device_key)) continue;
    if (registry.IsLink(device_key)) {
      // Its subkeys are another key's: only the link itself is the dock's.
      if (registry.DeleteKey(device_key)) report.deleted_keys.push_back(device_key);
      continue;
    }
    size_t index = 0;
    while (auto name = registry.EnumKey(device_key, index)) {
      const std::string instance = device_key + "\\" + *name;
      if (registry.OpenKey(instance) && registry.DeleteKey(instance)) {
        report.deleted_keys.push_back(instance);
        continue;  // the remaining subkeys moved up: read the same index again
      }
      ++index;
    }
    if (registry.DeleteKey(device_key)) report.deleted_keys.push_back(device_key);
  }
}

void RemoveClassInstances(RegistryKeys& registry, const StringTable& table, RemovalReport& report) {
  // A class key that is a link holds another key's subkeys, none of them the driver's instances.
  if (!registry.OpenKey(kClassKey) || registry.IsLink(kClassKey)) return;
  const auto drivers = Names(table, kFirstDriverFileString);
  size_t index = 0;
  while (auto name = registry.EnumKey(kClassKey, index)) {
    const std::string instance = std::string(kClassKey) + "\\" + *name;
    bool deleted = false;
    if (registry.OpenKey(instance)) {
      if (auto value = registry.QueryValue(instance, kDriverValue)) {
        const std::string driver = value->AsText();
        bool match = false;
        if (driver.size() < kValueBufferSize)
          for (const auto& d : drivers) match = match || EqualsIgnoringCase(driver, d);
        deleted = match && registry.DeleteKey(instance);
      }
    }
    if (deleted) {
      report.deleted_keys.push_back(instance);
    } else {
      ++index;
    }
  }
}

FilePlan FindDriverFiles(const WindowsTree& tree, const StringTable& table) {
  FilePlan plan;
  auto find = [&](const std::string& windows_path) {
    for (auto& file : tree.Locate(windows_path, &plan.refusals)) plan.files.push_back(std::move(file));
  };
  for (const auto& driver : Names(table, kFirstDriverFileString))
    find(tree.TreeDriverFolder() + driver);
  // Without a maker name there is no copy's name; the bare INF name in "Other" is not ours.
  const auto maker = table.Entry(kMakerNameString);
  for (const auto& inf : Names(table, kFirstInfFileString)) {
    find(tree.TreeWindowsFolder() + "\\inf\\" + inf);
    if (maker) find(tree.TreeWindowsFolder() + "\\inf\\Other\\" + *maker + inf);
  }
  // The same folder may be refused for several files; once is enough to say.
  std::vector<std::string> unique;
  for (auto& r : plan.refusals)
    if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(std::move(r));
  plan.refusals = std::move(unique);
  return plan;
}

void DeleteDriverFiles(const WindowsTree& tree, const FilePlan& plan, RemovalReport& report) {
  for (const auto& file : plan.files) {
    const auto deleted = tree.Delete(file);
    if (deleted.ok()) {
      report.deleted_files.push_back(file);
    } else if (deleted.status != platform::ConfinedStatus::Missing) {
      report.files_left.push_back(file);
    }
  }
}

namespace {

// The running system's registry changes key by key as the steps go.
RemovalReport RemoveFromRunningSystem(const StringTable& table, const WindowsTree& tree) {
  RemovalReport report;
  const FilePlan plan = FindDriverFiles(tree, table);
  if (!plan.refusals.empty()) {
    report.outcome = RemovalOutcome::Failed;
    report.error = plan.refusals.front() + "\nnothing was removed";
    return report;
  }
  SystemRegistry registry;
  RemoveDeviceKeys(registry, table, report);
  RemoveClassInstances(registry, table, report);
  DeleteDriverFiles(tree, plan, report);
  if (!report.files_left.empty()) {
    report.outcome = RemovalOutcome::Failed;
    report.error = "cannot delete " + report.files_left.front().string();
  }
  return report;
}

RemovalReport Remove(const StringTable& table, const WindowsTree& tree) {
  if (tree.running_system()) return RemoveFromRunningSystem(table, tree);
  RemovalReport report;
  std::string error;
  auto registry = RegistryFile::Load(tree.RegistryFile(), &error);
  if (!registry) {
    // Nothing is deleted from a tree whose registry cannot be read.
    report.outcome = RemovalOutcome::Failed;
    report.error = error;
    return report;
  }
  // Everything that would be refused is found before anything changes.
  const FilePlan plan = FindDriverFiles(tree, table);
  if (!plan.refusals.empty()) {
    report.outcome = RemovalOutcome::Failed;
    report.error = plan.refusals.front();
    for (size_t k = 1; k < plan.refusals.size(); ++k) report.error += "\n" + plan.refusals[k];
    report.error += "\nnothing was removed";
    return report;
  }
  RemoveDeviceKeys(*registry, table, report);
  RemoveClassInstances(*registry, table, report);
  if (registry->changed() && !registry->Save(tree.RegistryFile(), &error)) {
    // The file on disk is the old one; keep the driver's files beside it too.
    report.outcome = RemovalOutcome::Failed;
    report.error = error;
    report.deleted_keys.clear();
    return report;
  }
  DeleteDriverFiles(tree, plan, report);
  if (!report.files_left.empty()) {
    report.outcome = RemovalOutcome::Failed;
    report.error = "cannot delete " + report.files_left.front().string();
  }
  return report;
}

}  // namespace

RemovalReport RunRemover(const RemoverSettings& settings, const StringTable& table, const WindowsTree& tree) {
  const std::string caption = table.Text(kCaptionString);
  if (settings.messages) {
    const auto answer = platform::ShowMessageBox(table.Text(kQuestionString), caption,
                                                 platform::MessageIcon::Information,
                                                 platform::MessageButtons::OkCancel);
    if (answer != platform::MessageAnswer::Ok) {
      RemovalReport cancelled;
      cancelled.outcome = RemovalOutcome::Cancelled;
      return cancelled;
    }
  }
  RemovalReport report = Remove(table, tree);
  if (settings.messages) {
    if (report.outcome == RemovalOutcome::Removed) {
      platform::ShowMessageBox(table.Text(kSuccessString), caption, platform::MessageIcon::Information,
                               platform::MessageButtons::Ok);
    } else {
      platform::ShowMessageBox(table.Text(kFailureString), caption, platform::MessageIcon::Warning,
                               platform::MessageButtons::Ok);
    }
  }
  return report;
}

}  // namespace remover
