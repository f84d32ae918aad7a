// The Via header of an answer (RFC 9110, 7.6.3), which a proxy adds to each
// message it forwards: "1.1 proxy.corp (comment)", one element for each hop.
#ifndef KUVOPROXY_BASE_VIA_HEADER_H_
#define KUVOPROXY_BASE_VIA_HEADER_H_

namespace kuvo {

// True when `value`'s first element names a hop: a received protocol (an
// optional name and '/', then a version, each a token), whitespace, and
// whom it was received by. An empty value, or one that names nobody, shows
// no forwarding.
bool viaNamesAHop(const char16_t* value);

}  // namespace kuvo

#endif  // KUVOPROXY_BASE_VIA_HEADER_H_
