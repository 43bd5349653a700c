#include "outlook_test_util.h"

#include <gsf/gsf.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tw_outlook_test {

int RunCommand(const std::string& command, std::string* out) {
  std::string full = command + " 2>/dev/null";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 65536> buf{};
  std::string text;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
  int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

const char* Python() { return "/usr/bin/python3"; }

bool HaveMsgconvert() { return RunCommand("command -v msgconvert", nullptr) == 0; }
bool HavePythonModule(const std::string& module) {
  return RunCommand(std::string(Python()) + " -c " + Quote("import " + module), nullptr) == 0;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

static void Walk(GsfInfile* dir, const std::string& prefix, CfbFile& file) {
  int n = gsf_infile_num_children(dir);
  for (int i = 0; i < n; ++i) {
    GsfInput* child = gsf_infile_child_by_index(dir, i);
    if (!child) continue;
    std::string name = gsf_input_name(child) ? gsf_input_name(child) : "";
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    CfbEntry entry;
    if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
      entry.is_storage = true;
      file.entries[path] = entry;
      Walk(GSF_INFILE(child), path, file);
    } else {
      gsf_off_t size = gsf_input_size(child);
      if (size > 0) {
        const guint8* data = gsf_input_read(child, static_cast<size_t>(size), nullptr);
        if (data) entry.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      }
      file.entries[path] = entry;
    }
    g_object_unref(child);
  }
}

CfbFile ReadCfb(const std::filesystem::path& path) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  CfbFile file;
  GError* err = nullptr;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &err);
  if (!input) {
    if (err) g_error_free(err);
    return file;
  }
  GsfInfile* ole = gsf_infile_msole_new(input, &err);
  g_object_unref(input);
  if (!ole) {
    if (err) g_error_free(err);
    return file;
  }
  guint8 clsid[16] = {};
  if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole), clsid))
    file.root_clsid.assign(reinterpret_cast<const char*>(clsid), 16);
  Walk(ole, "", file);
  g_object_unref(ole);
  file.ok = true;
  return file;
}

std::vector<PropEntry> ParsePropertyStream(const std::string& stream, size_t header_size) {
  std::vector<PropEntry> out;
  auto u32 = [&stream](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(stream[at + i])) << (8 * i);
    return v;
  };
  for (size_t at = header_size; at + 16 <= stream.size(); at += 16) {
    PropEntry e;
    e.tag = u32(at);
    e.flags = u32(at + 4);
    e.value = u32(at + 8) | (uint64_t(u32(at + 12)) << 32);
    out.push_back(e);
  }
  return out;
}

}  // namespace tw_outlook_test
