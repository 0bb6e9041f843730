#include "vcl/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"

namespace vcl {
namespace {

constexpr std::uint8_t kPrefixMask = 0xF0;
constexpr std::uint8_t kFlagsMask = 0x0F;
constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;

constexpr std::string_view kValueTypeNames[] = {
    "vaNull",    "vaList",  "vaInt8",       "vaInt16",  "vaInt32",    "vaExtended",
    "vaString",  "vaIdent", "vaFalse",      "vaTrue",   "vaBinary",   "vaSet",
    "vaLString", "vaNil",   "vaCollection", "vaSingle", "vaCurrency", "vaDate",
    "vaWString", "vaInt64", "vaUTF8String", "vaUString"};

bool IsIntegerTag(TValueType v) {
  return v == TValueType::vaInt8 || v == TValueType::vaInt16 || v == TValueType::vaInt32 ||
         v == TValueType::vaInt64;
}

bool IsStringTag(TValueType v) {
  return v == TValueType::vaString || v == TValueType::vaLString || v == TValueType::vaUTF8String ||
         v == TValueType::vaWString || v == TValueType::vaUString;
}

void ClearState(TComponentState& state, TComponentState flags) {
  state &= ~flags;
}

}  // namespace

TReader::TReader(std::span<const std::uint8_t> stream) : FData(stream) {}

void TReader::Error(const std::string& what) const {
  throw EReadError(what + " at offset " + std::to_string(FPos));
}

std::string TReader::ValueTypeName(TValueType type) const {
  auto index = static_cast<std::size_t>(type);
  if (index < std::size(kValueTypeNames)) return std::string(kValueTypeNames[index]);
  return "value tag " + std::to_string(index);
}

std::uint8_t TReader::ReadByte() {
  if (FPos >= FData.size()) Error("Unexpected end of stream");
  return FData[FPos++];
}

std::span<const std::uint8_t> TReader::ReadBytes(std::size_t count) {
  if (count > FData.size() - FPos) Error("Unexpected end of stream");
  auto bytes = FData.subspan(FPos, count);
  FPos += count;
  return bytes;
}

std::uint32_t TReader::ReadUInt32() {
  auto b = ReadBytes(4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void TReader::ReadSignature() {
  auto sig = ReadBytes(sizeof kFilerSignature);
  if (!std::equal(sig.begin(), sig.end(), std::begin(kFilerSignature))) {
    FPos -= sizeof kFilerSignature;
    Error("Invalid stream format: no TPF0 signature");
  }
}

void TReader::ReadPrefix(std::uint8_t& flags, std::int64_t& childPos) {
  flags = 0;
  childPos = 0;
  if (FPos < FData.size() && (FData[FPos] & kPrefixMask) == kPrefixMask) {
    flags = ReadByte() & kFlagsMask;
    if ((flags & ffChildPos) != 0) childPos = ReadInt64();
  }
}

TValueType TReader::NextValue() const {
  if (FPos >= FData.size()) {
    throw EReadError("Unexpected end of stream at offset " + std::to_string(FPos));
  }
  return static_cast<TValueType>(FData[FPos]);
}

TValueType TReader::ReadValue() {
  return static_cast<TValueType>(ReadByte());
}

void TReader::ExpectValue(TValueType want, const char* what) {
  TValueType v = ReadValue();
  if (v != want) {
    --FPos;  // the error names the offset of the value found
    Error(std::string(what) + " expected, found " + ValueTypeName(v));
  }
}

void TReader::ReadListBegin() {
  ExpectValue(TValueType::vaList, "A list");
}

void TReader::ReadListEnd() {
  ExpectValue(TValueType::vaNull, "End of list");
}

bool TReader::ReadBoolean() {
  TValueType v = ReadValue();
  if (v == TValueType::vaTrue) return true;
  if (v == TValueType::vaFalse) return false;
  --FPos;
  Error("A Boolean expected, found " + ValueTypeName(v));
}

std::int32_t TReader::ReadInteger() {
  TValueType v = NextValue();
  if (v == TValueType::vaInt64) Error("An integer of at most 32 bits expected, found vaInt64");
  return static_cast<std::int32_t>(ReadInt64());
}

std::int64_t TReader::ReadInt64() {
  TValueType v = ReadValue();
  switch (v) {
    case TValueType::vaInt8:
      return static_cast<std::int8_t>(ReadByte());
    case TValueType::vaInt16: {
      auto b = ReadBytes(2);
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
    }
    case TValueType::vaInt32:
      return static_cast<std::int32_t>(ReadUInt32());
    case TValueType::vaInt64: {
      std::uint64_t lo = ReadUInt32();
      std::uint64_t hi = ReadUInt32();
      return static_cast<std::int64_t>(lo | (hi << 32));
    }
    default:
      --FPos;
      Error("An integer expected, found " + ValueTypeName(v));
  }
}

std::string TReader::ReadStr() {
  std::uint8_t length = ReadByte();
  auto bytes = ReadBytes(length);
  return std::string(bytes.begin(), bytes.end());
}

std::string TReader::ReadString() {
  TValueType v = NextValue();
  if (v == TValueType::vaWString || v == TValueType::vaUString) {
    return Utf16ToUtf8(ReadWideString());
  }
  ReadValue();
  switch (v) {
    case TValueType::vaString:
      return ReadStr();
    case TValueType::vaLString:
    case TValueType::vaUTF8String: {
      std::uint32_t length = ReadUInt32();
      auto bytes = ReadBytes(length);
      return std::string(bytes.begin(), bytes.end());
    }
    default:
      --FPos;
      Error("A string expected, found " + ValueTypeName(v));
  }
}

std::u16string TReader::ReadWideString() {
  TValueType v = NextValue();
  if (v != TValueType::vaWString && v != TValueType::vaUString) {
    std::string s = ReadString();
    std::u16string wide;
    for (char c : s) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
  }
  ReadValue();
  std::uint32_t count = ReadUInt32();
  if (count > (FData.size() - FPos) / 2) Error("Unexpected end of stream");
  auto bytes = ReadBytes(std::size_t{count} * 2);
  std::u16string wide(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return wide;
}

std::string TReader::ReadIdent() {
  TValueType v = ReadValue();
  switch (v) {
    case TValueType::vaIdent:
      return ReadStr();
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      --FPos;
      Error("An identifier expected, found " + ValueTypeName(v));
  }
}

TBytes TReader::ReadBinary() {
  ExpectValue(TValueType::vaBinary, "Binary data");
  std::uint32_t size = ReadUInt32();
  auto bytes = ReadBytes(size);
  return TBytes(bytes.begin(), bytes.end());
}

std::vector<std::string> TReader::ReadSet() {
  ExpectValue(TValueType::vaSet, "A set");
  std::vector<std::string> names;
  for (;;) {
    std::string name = ReadStr();
    if (name.empty()) return names;
    names.push_back(std::move(name));
  }
}

void TReader::SkipValue() {
  SkipValue(0);
}

void TReader::SkipValue(int depth) {
  if (depth > kMaxNesting) Error("Values nested too deeply");
  TValueType v = NextValue();
  switch (v) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      ReadValue();
      return;
    case TValueType::vaList:
      ReadValue();
      while (!EndOfList()) SkipValue(depth + 1);
      ReadListEnd();
      return;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      ReadInt64();
      return;
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
    case TValueType::vaWString:
    case TValueType::vaUString:
      ReadWideString();
      return;
    case TValueType::vaIdent:
      ReadIdent();
      return;
    case TValueType::vaBinary:
      ReadBinary();
      return;
    case TValueType::vaSet:
      ReadSet();
      return;
    case TValueType::vaCollection:
      ReadValue();
      while (!EndOfList()) {
        if (IsIntegerTag(NextValue())) ReadInt64();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipValue(depth + 1);
        }
        ReadListEnd();
      }
      ReadListEnd();
      return;
    default:
      Error(ValueTypeName(v) + " values are not supported");
  }
}

TComponent* TReader::ReadRootComponent(TComponent* root) {
  FRoot = root;
  bool ownRoot = false;
  try {
    ReadSignature();
    std::uint8_t flags = 0;
    std::int64_t childPos = 0;
    ReadPrefix(flags, childPos);
    std::size_t at = FPos;
    std::string className = ReadStr();
    std::string name = ReadStr();
    if (FRoot == nullptr) {
      const TClassInfo* cls = GetClass(className);
      if (cls == nullptr) {
        throw EClassNotFound("Class " + className + " not found (root object " + name +
                             " at offset " + std::to_string(at) + ")");
      }
      FRoot = cls->Create(nullptr);
      ownRoot = true;
    }
    try {
      FRoot->SetName(name);
    } catch (const EComponentError& e) {
      Error(std::string("Root object: ") + e.what());
    }
    FRoot->FComponentState |= csLoading | csReading;
    FLoaded.push_back(FRoot);
    ReadProperties(*FRoot, name.empty() ? className : name);
    while (!EndOfList()) ReadComponent(1);
    ReadListEnd();
    if (!AtEnd()) Error("Unexpected data after the root object");
    for (TComponent* c : FLoaded) ClearState(c->FComponentState, csReading);
    for (TComponent* c : FLoaded) c->Loaded();
  } catch (...) {
    // Keep nothing that was read: what the reader made goes, what it was given stays.
    for (TComponent* c : FLoaded) ClearState(c->FComponentState, csReading | csLoading);
    if (ownRoot) {
      delete FRoot;
    } else {
      for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete *it;
    }
    FRoot = nullptr;
    FLoaded.clear();
    FCreated.clear();
    throw;
  }
  return FRoot;
}

void TReader::ReadComponent(int depth) {
  if (depth > kMaxNesting) Error("Objects nested too deeply");
  std::uint8_t flags = 0;
  std::int64_t childPos = 0;
  ReadPrefix(flags, childPos);
  std::size_t at = FPos;
  std::string className = ReadStr();
  std::string name = ReadStr();
  std::string path = FRoot->Name() + "." + name;
  TComponent* c = nullptr;
  if ((flags & ffInherited) != 0) {
    c = FRoot->FindComponent(name);
    if (c == nullptr) {
      FPos = at;
      Error("Inherited component " + name + " does not exist in " + FRoot->Name());
    }
  } else {
    const TClassInfo* cls = GetClass(className);
    if (cls == nullptr) {
      throw EClassNotFound("Class " + className + " not found (object " + path + " at offset " +
                           std::to_string(at) + ")");
    }
    if (cls->IsAbstract()) {
      FPos = at;
      Error("Object " + path + ": cannot create an instance of abstract class " + className);
    }
    c = cls->Create(FRoot);
    FCreated.push_back(c);
    try {
      c->SetName(name);
    } catch (const EComponentError& e) {
      FPos = at;
      Error("Object " + path + ": " + e.what());
    }
  }
  // An inherited component may be met twice; csReading says it was read already.
  if ((c->FComponentState & csReading) == 0) FLoaded.push_back(c);
  c->FComponentState |= csLoading | csReading;
  ReadProperties(*c, path);
  while (!EndOfList()) ReadComponent(depth + 1);
  ReadListEnd();
}

void TReader::ReadProperties(TComponent& instance, const std::string& path) {
  while (!EndOfList()) {
    std::size_t at = FPos;
    FPropName.clear();
    try {
      ReadProperty(instance);
    } catch (const std::exception& e) {
      throw EReadError("Error reading " + path + "." + FPropName + " (offset " +
                       std::to_string(at) + "): " + e.what());
    }
  }
  ReadListEnd();
}

void TReader::ReadProperty(TComponent& instance) {
  FPropName = ReadStr();
  if (FPropName.empty()) {
    --FPos;
    Error("A property name expected");
  }
  if (const TPropInfo* prop = instance.ClassType().FindProp(FPropName)) {
    ReadPropValue(instance, *prop);
    return;
  }
  FPropFound = false;
  instance.DefineProperties(*this);
  if (!FPropFound) {
    throw EReadError("Property " + FPropName + " does not exist in class " + instance.ClassName());
  }
}

void TReader::ReadPropValue(TComponent& instance, const TPropInfo& prop) {
  const TTypeInfo& type = prop.PropType();
  TValueType v = NextValue();
  TPropValue value;
  auto refuse = [&](const char* expected) {
    Error(std::string(expected) + " expected for " + std::string(type.Name) + ", found " +
          ValueTypeName(v));
  };
  switch (type.Kind) {
    case TTypeKind::tkEnumeration: {
      if (v != TValueType::vaIdent && v != TValueType::vaFalse && v != TValueType::vaTrue) {
        refuse("An identifier");
      }
      std::string ident = ReadIdent();
      std::optional<std::int64_t> ordinal = GetEnumValue(type, ident);
      if (!ordinal) Error(ident + " is not a value of " + std::string(type.Name));
      value = *ordinal;
      break;
    }
    case TTypeKind::tkInteger: {
      if (!IsIntegerTag(v)) refuse("An integer");
      std::int64_t i = ReadInt64();
      // Unsigned 32-bit values travel as signed 32-bit ones.
      if (type.OrdType == TOrdType::otULong && i < 0 &&
          i >= std::numeric_limits<std::int32_t>::min()) {
        i += kTwoTo32;
      }
      if (i < type.MinValue || i > type.MaxValue) {
        Error(std::to_string(i) + " is out of range for " + std::string(type.Name));
      }
      value = i;
      break;
    }
    case TTypeKind::tkInt64:
      if (!IsIntegerTag(v)) refuse("An integer");
      value = ReadInt64();
      break;
    case TTypeKind::tkString:
      if (!IsStringTag(v)) refuse("A string");
      value = ReadString();
      break;
    case TTypeKind::tkMethod:
      if (v == TValueType::vaNil) {
        ReadValue();
        value = TMethod{};
      } else if (v == TValueType::vaIdent) {
        value = FindMethod(ReadIdent(), type);
      } else {
        refuse("A method name");
      }
      break;
  }
  prop.SetValue(instance, value);
}

TMethod TReader::FindMethod(const std::string& name, const TTypeInfo& type) {
  if (const TPublishedMethod* m = FRoot->ClassType().FindMethod(name)) {
    if (type.MethodType != nullptr && *m->Signature != *type.MethodType) {
      Error("Method " + name + " of " + FRoot->ClassName() + " does not fit the event type " +
            std::string(type.Name));
    }
    return {m->Code, FRoot};
  }
  TMethod method;
  if (OnFindMethod && OnFindMethod(name, type, method) && method.Assigned()) return method;
  Error("Method " + name + " not found in " + FRoot->ClassName());
}

void TReader::DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc&,
                             bool) {
  if (!FPropFound && readData && SameText(name, FPropName)) {
    readData(*this);
    FPropFound = true;
  }
}

void TReader::DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                                   const TBinaryWriteProc&, bool) {
  if (!FPropFound && readData && SameText(name, FPropName)) {
    TBytes data = ReadBinary();
    readData(data);
    FPropFound = true;
  }
}

}  // namespace vcl
