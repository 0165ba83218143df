// The repairs that repairTokens tries at each place of a line, one file per format. Each gives the
// span it settled and its edits, or nothing when the format's check does not settle a reading.
// Internal to the repairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vision/detect/repair_cells.h"

namespace otter::detect::repair {

// checksum_token_repair.cpp: GitHub classic and npm tokens. `lineBudget` counts down the
// readings the line may still try.
std::optional<Repair> checksumToken(std::u16string_view line, std::span<const float> sureness,
                                    std::int64_t at, std::size_t& lineBudget);

// base64_part_repair.cpp: JSON Web Tokens and HTTP Basic credentials.
std::optional<Repair> webToken(std::u16string_view line, std::span<const float> sureness,
                               std::int64_t at);
std::optional<Repair> basicCredential(std::u16string_view line, std::span<const float> sureness,
                                      std::int64_t at);

// digest_response_repair.cpp: the hash of an HTTP Digest response.
std::optional<Repair> digestResponse(std::u16string_view line, std::int64_t at);

// prefixed_key_repair.cpp: AWS key ids, keys with hyphens in their prefix, fixed-length keys.
std::optional<Repair> awsKeyId(std::u16string_view line, std::int64_t at);
std::optional<Repair> dashedKey(std::u16string_view line, std::int64_t at);
std::optional<Repair> spacedFixedKey(std::u16string_view line, std::int64_t at);

// number_repair.cpp: card, resident and business numbers, the whole line at once.
std::vector<Repair> numbers(std::u16string_view line);

}  // namespace otter::detect::repair
