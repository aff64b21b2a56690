/*
 * Converts the wire records to and from JSON under the strict rules stated in the header. Decoding
 * parses text into a short-lived arena, then walks the tree through ObjectReader and readValue
 * overloads, which dispatch on Tag to scalar readers, nested record decoders and decodeList. A
 * failure is thrown at the deepest level with an empty path, and each enclosing key or index is
 * prepended as it unwinds. Encoding builds a boost::json::value through ObjectWriter and
 * serializes it. The templates are instantiated here only for the records listed at the end.
 */
#include "zemSdk/network/dto/WireCodec.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <optional>

#include "runtime/PreciseJsonParser.h"
#include "zemSdk/network/dto/PresenceProofResponseAccess.h"

namespace zem {
namespace wire {
namespace {
namespace json = boost::json;

// Failures carry no place while they rise; each level adds its key or index on the way up, so
// that decoding keeps no path at all while it succeeds.
[[noreturn]] void fail(std::string_view what) {
  // The empty path marks the failing value itself; the at() wrappers above it supply its place.
  throw DecodingError(std::string(what), "");
}

// Runs `f` and, on DecodingError, rethrows it with ".key" in front of its path. For example, a
// missing "id" in the first location becomes ".id", then "[0].id" in decodeList, then
// ".locations[0].id".
template <typename F>
decltype(auto) at(std::string_view key, F&& f) {
  try {
    return f();
  } catch (const DecodingError& e) {
    throw e.within("." + std::string(key));
  }
}

template <typename F>
decltype(auto) at(std::size_t index, F&& f) {
  try {
    return f();
  } catch (const DecodingError& e) {
    // Indices are written in brackets, giving paths such as "$[3]" for the fourth element of a
    // top-level list.
    throw e.within("[" + std::to_string(index) + "]");
  }
}

std::string readValue(const json::value& v, Tag<std::string>) {
  if (!v.is_string()) fail("expected a string");
  const auto& s = v.get_string();
  // The text is copied out because the parsed tree lives in withParsed's arena and is gone once
  // decoding returns.
  return std::string(s.data(), s.size());
}

bool readValue(const json::value& v, Tag<bool>) {
  if (!v.is_bool()) fail("expected true or false");
  return v.get_bool();
}

std::int64_t readValue(const json::value& v, Tag<std::int64_t>) {
  // An int64 is taken at once. Any other number goes through to_number, which succeeds only for an
  // exact whole value in range: 2.0 gives 2, while 2.5 or 1e19 fails with the second message.
  if (v.is_int64()) return v.get_int64();
  if (!v.is_number()) fail("expected an integer");
  json::error_code ec;
  auto n = v.to_number<std::int64_t>(ec);
  if (ec) fail("expected a whole 64-bit integer");
  return n;
}

double readValue(const json::value& v, Tag<double>) {
  if (!v.is_number()) fail("expected a number");
  const double number = v.to_number<double>();
  // The parser turns a number beyond the double range into an infinity, which has no JSON form.
  if (!std::isfinite(number)) fail("expected a number within the double range");
  return number;
}

// Any non-scalar T is a record, handled by its own decode overload; the scalar overloads above are
// non-templates and so win for their types.
template <typename T>
T readValue(const json::value& v, Tag<T> tag) {
  return decode(v, tag);
}

template <typename T>
std::vector<T> readValue(const json::value& v, Tag<std::vector<T>>) {
  // Lists nest by recursion: decodeList reads each element through readValue again, so a list of
  // records or of strings works alike.
  return decodeList<T>(v);
}

// Reads the fields of one JSON object by the required/optional rules.
class ObjectReader {
 public:
  explicit ObjectReader(const json::value& v) {
    object_ = v.if_object();
    // A non-object fails at the current level, before any key is read, so the path names the
    // containing key or index.
    if (!object_) fail("expected an object");
  }

  template <typename T>
  T required(std::string_view key) {
    const json::value* v = object_->if_contains(key);
    // Missing and null are treated alike. The failure is wrapped in at(key) so the path ends in
    // that key, e.g. "missing required value at $.name".
    if (!v || v->is_null()) at(key, [] { fail("missing required value"); });
    return at(key, [&] { return readValue(*v, Tag<T>{}); });
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) {
    const json::value* v = object_->if_contains(key);
    // A null optional reads as absent, so {"url":null} decodes to no url and is written back
    // without the key.
    if (!v || v->is_null()) return std::nullopt;
    return at(key, [&] { return readValue(*v, Tag<T>{}); });
  }

 private:
  // Points into the parsed tree; the reader is used only within one decode call while that tree is
  // alive.
  const json::object* object_;
};

// Writes fields, leaving absent optionals out.
class ObjectWriter {
 public:
  template <typename T>
  ObjectWriter& put(std::string_view key, const T& value) {
    object_.emplace(key, toJson(value));
    return *this;
  }
  template <typename T>
  ObjectWriter& put(std::string_view key, const std::optional<T>& value) {
    // This overload is more specialized than the one above, so every std::optional member goes
    // through it and is left out when empty.
    if (value) object_.emplace(key, toJson(*value));
    return *this;
  }
  // Moves the built object out; each writer is a temporary used for one record.
  json::value done() { return std::move(object_); }

 private:
  static json::value toJson(const std::string& s) { return json::string(s); }
  static json::value toJson(bool b) { return b; }
  static json::value toJson(std::int64_t i) { return i; }
  static json::value toJson(double d) { return d; }
  // Records go through their encode overload, so nested records such as geofence or areas become
  // nested objects.
  template <typename T>
  static json::value toJson(const T& record) {
    return encode(record);
  }
  template <typename T>
  static json::value toJson(const std::vector<T>& list) {
    json::array out;
    out.reserve(list.size());
    for (const auto& item : list)
      out.push_back(toJson(item));
    return out;
  }

  json::object object_;
};

using Strings = std::vector<std::string>;
}  // namespace

template <typename T>
std::vector<T> decodeList(const json::value& v) {
  // A non-array fails before any element is read; otherwise elements are decoded in order, and the
  // first bad one stops the loop with its index in the path.
  const json::array* array = v.if_array();
  if (!array) fail("expected an array");
  std::vector<T> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    out.push_back(at(i, [&] { return readValue((*array)[i], Tag<T>{}); }));
  }
  return out;
}

// Every geofence key is optional, so an empty object decodes to a geofence with no coordinates.
GeofenceDto decode(const json::value& v, Tag<GeofenceDto>) {
  ObjectReader r(v);
  GeofenceDto out;
  out.lat = r.optional<double>("lat");
  out.lng = r.optional<double>("lng");
  out.radius = r.optional<double>("radius");
  return out;
}

EventAreaDto decode(const json::value& v, Tag<EventAreaDto>) {
  ObjectReader r(v);
  EventAreaDto out;
  out.id = r.required<std::string>("id");
  out.name = r.required<std::string>("name");
  out.description = r.required<std::string>("description");
  out.image = r.required<std::string>("image");
  out.beacons = r.optional<Strings>("beacons");
  return out;
}

EventLocationDto decode(const json::value& v, Tag<EventLocationDto>) {
  ObjectReader r(v);
  EventLocationDto out;
  out.id = r.required<std::string>("id");
  out.name = r.required<std::string>("name");
  out.address = r.required<std::string>("address");
  out.mapLink = r.required<std::string>("mapLink");
  out.beacons = r.optional<Strings>("beacons");
  out.allowUserBeacons = r.optional<bool>("allowUserBeacons");
  out.geofence = r.optional<GeofenceDto>("geofence");
  out.areas = r.optional<std::vector<EventAreaDto>>("areas");
  return out;
}

PresenceProofResponseDto decode(const json::value& v, Tag<PresenceProofResponseDto>) {
  ObjectReader r(v);
  // The contents are filled in a plain Fields first; make() then freezes them behind the shared
  // const pointer the public DTO holds.
  PresenceProofResponseAccess::Fields out;
  out.id = r.required<std::string>("id");
  out.type = r.required<std::string>("type");
  out.name = r.required<std::string>("name");
  out.description = r.required<std::string>("description");
  out.image = r.required<std::string>("image");
  out.organizer = r.optional<std::string>("organizer");
  out.url = r.optional<std::string>("url");
  out.startTime = r.optional<std::int64_t>("startTime");
  out.endTime = r.optional<std::int64_t>("endTime");
  out.isPublic = r.optional<bool>("isPublic");
  out.isGated = r.optional<bool>("isGated");
  out.tags = r.optional<Strings>("tags");
  out.owners = r.optional<Strings>("owners");
  out.locations = r.optional<std::vector<EventLocationDto>>("locations");
  return PresenceProofResponseAccess::make(std::move(out));
}

PresenceProofRequestDto decode(const json::value& v, Tag<PresenceProofRequestDto>) {
  ObjectReader r(v);
  PresenceProofRequestDto out;
  out.uuid = r.required<std::string>("uuid");
  // major and minor must be whole numbers within 64 bits.
  out.major = r.required<std::int64_t>("major");
  out.minor = r.required<std::int64_t>("minor");
  out.publicKey = r.required<std::string>("publicKey");
  out.signature = r.required<std::string>("signature");
  return out;
}

RefreshAuthRequestDto decode(const json::value& v, Tag<RefreshAuthRequestDto>) {
  ObjectReader r(v);
  return RefreshAuthRequestDto{r.required<std::string>("refreshToken")};
}

RefreshAuthResponseDto decode(const json::value& v, Tag<RefreshAuthResponseDto>) {
  ObjectReader r(v);
  return RefreshAuthResponseDto{r.required<std::string>("idToken")};
}

json::value encode(const GeofenceDto& v) {
  return ObjectWriter().put("lat", v.lat).put("lng", v.lng).put("radius", v.radius).done();
}

json::value encode(const EventAreaDto& v) {
  return ObjectWriter()
      .put("id", v.id)
      .put("name", v.name)
      .put("description", v.description)
      .put("image", v.image)
      .put("beacons", v.beacons)
      .done();
}

json::value encode(const EventLocationDto& v) {
  return ObjectWriter()
      .put("id", v.id)
      .put("name", v.name)
      .put("address", v.address)
      .put("mapLink", v.mapLink)
      .put("beacons", v.beacons)
      .put("allowUserBeacons", v.allowUserBeacons)
      .put("geofence", v.geofence)
      .put("areas", v.areas)
      .done();
}

// Reads the whole contents through the access class, since the public DTO exposes only accessors.
json::value encode(const PresenceProofResponseDto& dto) {
  const auto& v = PresenceProofResponseAccess::fields(dto);
  return ObjectWriter()
      .put("id", v.id)
      .put("type", v.type)
      .put("name", v.name)
      .put("description", v.description)
      .put("image", v.image)
      .put("organizer", v.organizer)
      .put("url", v.url)
      .put("startTime", v.startTime)
      .put("endTime", v.endTime)
      .put("isPublic", v.isPublic)
      .put("isGated", v.isGated)
      .put("tags", v.tags)
      .put("owners", v.owners)
      .put("locations", v.locations)
      .done();
}

json::value encode(const PresenceProofRequestDto& v) {
  return ObjectWriter()
      .put("uuid", v.uuid)
      .put("major", v.major)
      .put("minor", v.minor)
      .put("publicKey", v.publicKey)
      .put("signature", v.signature)
      .done();
}

json::value encode(const RefreshAuthRequestDto& v) {
  return ObjectWriter().put("refreshToken", v.refreshToken).done();
}

json::value encode(const RefreshAuthResponseDto& v) {
  return ObjectWriter().put("idToken", v.idToken).done();
}

}  // namespace wire

namespace {
// Parses into a monotonic arena: the tree lives only until the records are built.
template <typename F>
auto withParsed(std::string_view text, F&& f) {
  // The first 4096 bytes of the tree come from this stack buffer; a larger document makes the
  // arena draw further blocks from its upstream resource.
  unsigned char buffer[4096];
  boost::json::monotonic_resource arena(buffer, sizeof(buffer));
  boost::json::error_code ec;
  boost::json::value v = parsePrecisely(text, ec, &arena);
  // Parse errors carry the root path, e.g. "invalid JSON: ... at $".
  if (ec) throw DecodingError("invalid JSON: " + ec.message(), "");
  return f(v);
}
}  // namespace

template <typename T>
T decodeJson(std::string_view json) {
  return withParsed(json,
                    [](const boost::json::value& v) { return wire::decode(v, wire::Tag<T>{}); });
}

template <typename T>
std::vector<T> decodeJsonList(std::string_view json) {
  return withParsed(json, [](const boost::json::value& v) { return wire::decodeList<T>(v); });
}

template <typename T>
std::string encodeJson(const T& value) {
  // encodeValue picks its vector overload for lists, so a vector of records becomes a JSON array
  // of objects.
  return boost::json::serialize(encodeValue(value));
}

// The template definitions live only in this file, so each record type must be listed below to be
// usable elsewhere. A new record needs a line here as well as its own decode and encode.
#define ZEM_WIRE_RECORD(T)                                                \
  template T decodeJson<T>(std::string_view);                             \
  template std::vector<T> decodeJsonList<T>(std::string_view);            \
  template std::string encodeJson<T>(const T&);                           \
  template std::string encodeJson<std::vector<T>>(const std::vector<T>&); \
  template std::vector<T> wire::decodeList<T>(const boost::json::value&);

ZEM_WIRE_RECORD(GeofenceDto)
ZEM_WIRE_RECORD(EventAreaDto)
ZEM_WIRE_RECORD(EventLocationDto)
ZEM_WIRE_RECORD(PresenceProofResponseDto)
ZEM_WIRE_RECORD(PresenceProofRequestDto)
ZEM_WIRE_RECORD(RefreshAuthRequestDto)
ZEM_WIRE_RECORD(RefreshAuthResponseDto)
#undef ZEM_WIRE_RECORD

template std::vector<std::string> wire::decodeList<std::string>(const boost::json::value&);

}  // namespace zem
