#pragma once

// SHA-1 of a short message held whole in memory: what the MusicBrainz disc
// ID hashes (a table of contents of 804 bytes). Not for anything secret:
// SHA-1 no longer resists a chosen collision.

#include <array>
#include <cstddef>
#include <cstdint>

// The 20-byte digest of the n bytes at p, most significant byte first.
std::array<unsigned char, 20> sha1(const unsigned char* p, std::size_t n);
