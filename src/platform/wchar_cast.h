// On Windows wchar_t and char16_t both hold UTF-16 units; the tool keeps
// char16_t everywhere and casts only where it meets the Win32 API.
#ifndef KUVOPROXY_PLATFORM_WCHAR_CAST_H_
#define KUVOPROXY_PLATFORM_WCHAR_CAST_H_

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 unit");

namespace kuvo {

inline const wchar_t* as_wcstr(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* as_writable_wcstr(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* as_u16cstr(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}
inline char16_t* as_writable_u16cstr(wchar_t* text) {
  return reinterpret_cast<char16_t*>(text);
}

}  // namespace kuvo

#endif  // KUVOPROXY_PLATFORM_WCHAR_CAST_H_
