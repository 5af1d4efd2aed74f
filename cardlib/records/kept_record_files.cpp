#include "cardlib/records/kept_record_files.hpp"

#include <cstdio>

namespace cardlib {
namespace {

// The header of the file at `path`, when there is one that can be read.
bool ReadHeader(FilePort& files, const std::filesystem::path& path, FileRead& read, RecordFileHeader& header) {
  read = files.Read(path, kRecordFileMaxSize, "PC data file");
  if (read.status != FileReadStatus::Ok) return false;
  const RecordFileHeaderRead parsed = ReadRecordFileHeader(read.bytes);
  if (parsed.problem != RecordFileProblem::None) return false;
  header = parsed.header;
  return true;
}

}  // namespace

std::filesystem::path KeptRecordFilePath(const std::filesystem::path& record_file, const CardId& cid) {
  std::string hex;
  for (const uint8_t byte : cid) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return record_file.parent_path() / (record_file.stem().string() + "-" + hex + record_file.extension().string());
}

bool KeepOtherCardsRecordFile(FilePort& files, const std::filesystem::path& record_file, const CardId& cid,
                              std::string& error) {
  FileRead read;
  RecordFileHeader header;
  // A file that names no card cannot be kept under one; it is replaced as it always was.
  if (!ReadHeader(files, record_file, read, header) || header.cid == cid) return true;
  return files.Replace(KeptRecordFilePath(record_file, header.cid), read.bytes, error);
}

bool TakeKeptRecordFile(FilePort& files, const std::filesystem::path& record_file, const CardId& cid,
                        const GenerationId& generation_id, std::string& error) {
  FileRead kept;
  RecordFileHeader header;
  if (!ReadHeader(files, KeptRecordFilePath(record_file, cid), kept, header)) return false;
  if (header.cid != cid || header.generation_id != generation_id) return false;
  if (!KeepOtherCardsRecordFile(files, record_file, cid, error)) return false;
  return files.Replace(record_file, kept.bytes, error);
}

}  // namespace cardlib
