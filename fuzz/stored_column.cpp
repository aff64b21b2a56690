// The decoder of the stored list columns ("tags", "owners", "beacons"): whatever text a column
// holds, written by the SDK or by someone else.
//
// Property: a text that decodes re-encodes to the canonical form (every "/" escaped), which
// decodes to the same list and encodes to itself; any other text fails with StoredValueError and
// nothing else.
#include "support/FuzzCheck.h"
#include "zemSdk/store/ColumnCodec.h"
#include "zemSdk/store/DatabaseError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  std::vector<std::string> list;
  try {
    list = zem::column::decodeTextList(zem::fuzz::textOf(data, size));
  } catch (const zem::StoredValueError&) {
    return 0;
  }
  const std::string canonical = zem::column::encodeTextList(list);
  std::vector<std::string> again;
  try {
    again = zem::column::decodeTextList(canonical);
  } catch (const zem::StoredValueError& e) {
    require(false, std::string("an encoded list column does not decode: ") + e.what());
  }
  require(again == list, "a list changed on its way through its column text");
  require(zem::column::encodeTextList(again) == canonical, "a list column's text is not stable");
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    if (canonical[i] == '\\')
      ++i;  // the escaped character
    else
      require(canonical[i] != '/', "a \"/\" was written unescaped");
  }
  return 0;
}
