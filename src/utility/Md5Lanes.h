#pragma once
#include <array>
#include <string_view>
#include <vector>

// MD5 digests of many texts at once. MD5 runs one block after another, so
// a single text cannot go faster than the processor's scalar pace; several
// texts can share its vector lanes (sixteen with AVX-512, eight with AVX2).
// Each digest is the one RFC 1321 gives for that text alone.
namespace Md5Lanes {

using Digest = std::array<unsigned char, 16>;

// One digest per text, in their order.
std::vector<Digest> digests(const std::vector<std::string_view>& texts);

// How many texts go through side by side on this processor (1: one at a
// time).
int lanes();

}  // namespace Md5Lanes
