#pragma once

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/network/dto/PresenceProofFields.h"

namespace zem {

// The SDK's own way to build a PresenceProofResponseDto from its contents and to read them
// whole; hosts only decode it or read it through its accessors.
class PresenceProofResponseAccess {
 public:
  using Fields = PresenceProofResponseDto::Fields;

  static PresenceProofResponseDto make(Fields fields) {
    return PresenceProofResponseDto(std::make_shared<const Fields>(std::move(fields)));
  }
  static const Fields& fields(const PresenceProofResponseDto& dto) { return *dto.fields_; }
};

}  // namespace zem
