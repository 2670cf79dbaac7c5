// The settings store: the studio's few persistent settings (splash switch, last project, window
// placement), kept per user in $XDG_CONFIG_HOME/qvnstudio/settings.conf (~/.config when the
// variable is unset, empty or not an absolute path).
//
// What it does: addresses keys by paths whose components are separated by "/" or "\" (a
// trailing separator changes nothing; an empty path is the key itself), below one root path
// set at start. Values are typed (string, int32, binary): a value read as another type than it
// was written as is missing. Key and value names match without regard to ASCII case and keep
// the case they were created with. Every operation reads the file afresh, and every write
// replaces the whole file atomically (temporary file and rename), so two studios never leave
// a torn file and a crash never loses what was saved. Lines the store cannot read are kept
// as they are.
//
// Limits: a path component of more than 254 characters, or more than 32 levels in root and
// sub-path together, fails the operation.
//
// What it does not do: show messages (the caller decides), or cache anything.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::studio {

inline constexpr const char* kStudioSettingsRoot = "software/quorvane/studio/";

// Where the settings live now (follows the environment at every call).
std::string SettingsFilePath();

// True when every level of `root` exists. Stores the root in any case; until a root is stored,
// every read fails and every write does nothing.
bool OpenSettingsRoot(std::string_view root);
// Creates the stored root's key (and the file) if missing; false, with the reason in `error`,
// when the settings location cannot be created or written.
bool CreateSettingsRoot(std::string* error = nullptr);

// Strings. The buffer form empties the buffer first and fails (buffer left empty) when the
// text and its terminator do not fit; a size of 0 fails without touching the buffer.
bool ReadSettingString(std::string_view sub_path, std::string_view name, char* buffer, size_t size);
bool ReadSettingString(std::string_view sub_path, std::string_view name, std::string& text);
bool WriteSettingString(std::string_view sub_path, std::string_view name, std::string_view text);

// 32-bit integers; `value` is left alone when the read fails.
bool ReadSettingInt(std::string_view sub_path, std::string_view name, int32_t& value);
bool WriteSettingInt(std::string_view sub_path, std::string_view name, int32_t value);

// Binary blocks. On entry `size` is the buffer's size; on return it is the stored size. A
// buffer too small for the value fails without copying; a null buffer only asks for the size.
bool ReadSettingBinary(std::string_view sub_path, std::string_view name, void* buffer,
                       uint32_t& size);
bool WriteSettingBinary(std::string_view sub_path, std::string_view name, const void* data,
                        uint32_t size);

// Forgets the stored root (tests).
void ResetSettingsRoot();

}  // namespace qvn::studio
