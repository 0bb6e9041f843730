// SPDX-License-Identifier: MIT
#include "vcl/writer.h"

#include <limits>

#include "vcl/component.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"

namespace vcl {
namespace {

// Appends the binary form stream to FData, little-endian and front to back, with nothing patched
// afterwards. WriteRootComponent sets FRoot and starts WriteComponent, which writes the class and
// object names, the properties and the children; WriteProperty decides what is worth storing and
// hands it to the typed writes. FRoot is shared state: it selects whose children are written and
// resolves event handlers to names. TValueEncoder drives the same writes from visitor calls, so a
// walked stream can be encoded again.
constexpr std::uint8_t kPrefixMarker = 0xF0;
// The most that the single length byte of a short string can count.
constexpr std::size_t kMaxShortString = 255;

template <class T>
bool Fits(std::int64_t v) {
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Sets a state flag for the life of the object.
class StateScope {
 public:
  // Remembers whether the flag was set already, so that an inner scope on the same state does not
  // clear it for an outer one.
  StateScope(TComponentState& state, TComponentState flag) : state_(state), flag_(flag) {
    had_ = (state_ & flag_) != 0;
    state_ |= flag_;
  }
  // Runs on a throw as well, so a failed write does not leave the flag behind.
  ~StateScope() {
    if (!had_) state_ &= ~flag_;
  }
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  TComponentState& state_;
  TComponentState flag_;
  bool had_;
};

}  // namespace

void TWriter::WriteRaw(std::span<const std::uint8_t> bytes) {
  FData.insert(FData.end(), bytes.begin(), bytes.end());
}

// Low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void TWriter::WriteUInt32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    FData.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void TWriter::WriteSignature() {
  WriteRaw(kFilerSignature);
}

void TWriter::WritePrefix(std::uint8_t flags, std::int64_t childPos) {
  // Without flags there is no prefix byte at all, and childPos is ignored.
  if (flags == 0) return;
  FData.push_back(static_cast<std::uint8_t>(kPrefixMarker | (flags & 0x0F)));
  if ((flags & ffChildPos) != 0) WriteInteger(childPos);
}

void TWriter::WriteValue(TValueType value) {
  FData.push_back(static_cast<std::uint8_t>(value));
}

void TWriter::WriteBoolean(bool value) {
  WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse);
}

// Picks the narrowest tag that holds the value: 127 is a vaInt8, 128 a vaInt16 (80 00), 40000 a
// vaInt32.
void TWriter::WriteInteger(std::int64_t value) {
  // Unsigned, so that the shifts and casts below yield the two's complement bytes of negative
  // values: -129 is written as 7F FF.
  auto u = static_cast<std::uint64_t>(value);
  if (Fits<std::int8_t>(value)) {
    WriteValue(TValueType::vaInt8);
    FData.push_back(static_cast<std::uint8_t>(u));
  } else if (Fits<std::int16_t>(value)) {
    WriteValue(TValueType::vaInt16);
    FData.push_back(static_cast<std::uint8_t>(u));
    FData.push_back(static_cast<std::uint8_t>(u >> 8));
  } else if (Fits<std::int32_t>(value)) {
    WriteValue(TValueType::vaInt32);
    WriteUInt32(static_cast<std::uint32_t>(u));
  } else {
    WriteValue(TValueType::vaInt64);
    WriteUInt32(static_cast<std::uint32_t>(u));
    WriteUInt32(static_cast<std::uint32_t>(u >> 32));
  }
}

void TWriter::WriteStr(std::string_view text) {
  if (text.size() > kMaxShortString) {
    throw EWriteError("A name of more than 255 bytes cannot be written: " +
                      std::string(text.substr(0, 32)) + "...");
  }
  FData.push_back(static_cast<std::uint8_t>(text.size()));
  FData.insert(FData.end(), text.begin(), text.end());
}

void TWriter::WriteString(std::string_view value) {
  // 255 bytes still go out with a one-byte length; 256 take vaLString and a 32-bit length. The
  // test also means WriteStr cannot throw here.
  if (value.size() <= kMaxShortString) {
    WriteValue(TValueType::vaString);
    WriteStr(value);
  } else {
    WriteValue(TValueType::vaLString);
    WriteUInt32(static_cast<std::uint32_t>(value.size()));
    FData.insert(FData.end(), value.begin(), value.end());
  }
}

void TWriter::WriteUTF8String(std::string_view value) {
  WriteValue(TValueType::vaUTF8String);
  WriteUInt32(static_cast<std::uint32_t>(value.size()));
  FData.insert(FData.end(), value.begin(), value.end());
}

void TWriter::WriteWideString(std::u16string_view value) {
  WriteValue(TValueType::vaUString);
  // Counts UTF-16 units, not bytes: a character outside the basic plane counts as 2 and takes 4
  // bytes.
  WriteUInt32(static_cast<std::uint32_t>(value.size()));
  for (char16_t c : value) {
    FData.push_back(static_cast<std::uint8_t>(c & 0xFF));
    FData.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// The words tested for here have tags of their own and carry no text, so they read back in
// ReadIdent's spelling.
void TWriter::WriteIdent(std::string_view ident) {
  if (SameText(ident, "False")) {
    WriteValue(TValueType::vaFalse);
  } else if (SameText(ident, "True")) {
    WriteValue(TValueType::vaTrue);
  } else if (SameText(ident, "nil")) {
    WriteValue(TValueType::vaNil);
  } else if (SameText(ident, "Null")) {
    WriteValue(TValueType::vaNull);
  } else {
    WriteValue(TValueType::vaIdent);
    WriteStr(ident);
  }
}

void TWriter::WriteBinary(std::span<const std::uint8_t> data) {
  WriteValue(TValueType::vaBinary);
  WriteUInt32(static_cast<std::uint32_t>(data.size()));
  WriteRaw(data);
}

void TWriter::WriteSet(std::span<const std::string> names) {
  WriteValue(TValueType::vaSet);
  for (const std::string& n : names) {
    // An empty string is what ends the set, so an empty element would cut it short and leave the
    // remaining names to be read as something else.
    if (n.empty()) throw EWriteError("A set element without a name cannot be written");
    WriteStr(n);
  }
  WriteStr("");
}

void TWriter::WriteRootComponent(TComponent& root) {
  // Set before the first component is written, because WriteComponent and WriteProperty both
  // consult it.
  FRoot = &root;
  WriteSignature();
  WriteComponent(root);
  FRoot = nullptr;
}

void TWriter::WriteComponent(TComponent& component) {
  StateScope writing(component.FComponentState, csWriting);
  WriteStr(component.ClassName());
  WriteStr(component.Name());
  WriteProperties(component);
  WriteListEnd();
  // Only the root lists its components. Any other component writes an empty child list, which is
  // just the closing null tag.
  if (&component == FRoot) {
    for (int i = 0; i < component.ComponentCount(); ++i) WriteComponent(*component.Components(i));
  }
  WriteListEnd();
}

void TWriter::WriteProperties(TComponent& component) {
  for (const TPropInfo* prop : component.ClassType().PropList()) {
    if (prop->IsStored()) WriteProperty(component, *prop);
  }
  // These pairs join the same list as the published properties, so they must come before
  // WriteComponent ends it.
  component.DefineProperties(*this);
}

void TWriter::WriteProperty(TComponent& component, const TPropInfo& prop) {
  const TTypeInfo& type = prop.PropType();
  TPropValue value = prop.GetValue(component);
  switch (type.Kind) {
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
      std::int64_t v = std::get<std::int64_t>(value);
      // Nothing has been written yet, so returning leaves no name without a value. A property that
      // declares no default is written even when it is 0.
      if (prop.Default() && *prop.Default() == v) return;
      WriteStr(prop.Name());
      if (type.Kind == TTypeKind::tkEnumeration) {
        // Goes through WriteIdent so that an enumeration's False and True become their one-byte
        // tags.
        WriteIdent(GetEnumName(type, v));
      } else if (type.OrdType == TOrdType::otULong && type.Kind == TTypeKind::tkInteger) {
        // Reinterprets the 32 bits as signed, which keeps large unsigned values out of vaInt64, a
        // tag ReadInteger does not take: 4294967295 is written as -1, a vaInt8.
        WriteInteger(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      } else {
        WriteInteger(v);
      }
      return;
    }
    case TTypeKind::tkString: {
      const std::string& s = std::get<std::string>(value);
      if (s.empty()) return;
      WriteStr(prop.Name());
      WriteString(s);
      return;
    }
    case TTypeKind::tkMethod: {
      const TMethod& m = std::get<TMethod>(value);
      if (!m.Assigned()) return;
      // A stream holds a handler by name, looked up in the root's methods, so FRoot must be set
      // whenever a property has a handler assigned.
      std::string name = FRoot->MethodName(m.Code);
      if (name.empty()) {
        throw EWriteError("Error writing " + component.Name() + "." + prop.Name() +
                          ": its handler is not a published method of " + FRoot->ClassName());
      }
      WriteStr(prop.Name());
      WriteIdent(name);
      return;
    }
  }
}

void TWriter::DefineProperty(std::string_view name, const TReaderProc&,
                             const TWriterProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  WriteStr(name);
  // The callback has to write exactly one value, since a reader expects the next name or the null
  // tag right after it.
  writeData(*this);
}

void TWriter::DefineBinaryProperty(std::string_view name, const TBinaryReadProc&,
                                   const TBinaryWriteProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  WriteStr(name);
  WriteBinary(writeData());
}

void TValueEncoder::BeginObject(const TObjectHeader& header) {
  // WritePrefix writes nothing for zero flags, so a bare 0xF0 found in the source stream is
  // reproduced here; otherwise re-encoding would lose that byte.
  if (header.Prefixed && header.Flags == 0) {
    const std::uint8_t bare = kPrefixMarker;
    FWriter.WriteRaw(std::span(&bare, 1));
  }
  FWriter.WritePrefix(header.Flags, header.ChildPos);
  FWriter.WriteStr(header.ClassName);
  FWriter.WriteStr(header.Name);
}

void TValueEncoder::BeginItem(std::optional<std::int64_t> order) {
  // Goes before the list tag, where WalkCollection looks for it. An order of 0 is written; only an
  // absent one is left out.
  if (order) FWriter.WriteInteger(*order);
  FWriter.WriteListBegin();
}

}  // namespace vcl
