// SPDX-License-Identifier: MIT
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

constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;

void ClearState(TComponentState& state, TComponentState flags) {
  state &= ~flags;
}

}  // namespace

TReader::TReader(std::span<const std::uint8_t> stream) : TValueDecoder(stream) {}

TComponent* TReader::ReadRootComponent(TComponent* root) {
  FRoot = root;
  bool ownRoot = false;
  try {
    ReadSignature();
    TObjectHeader header = ReadObjectHeader();
    if (FRoot == nullptr) {
      const TClassInfo* cls = GetClass(header.ClassName);
      if (cls == nullptr) {
        throw EClassNotFound("Class " + header.ClassName + " not found (root object " +
                             header.Name + " at offset " + std::to_string(header.ClassNameAt) +
                             ")");
      }
      FRoot = cls->Create(nullptr);
      // Set once Create has returned, so the handler below deletes a root made here and never one
      // the caller passed in.
      ownRoot = true;
    }
    NameComponent(*FRoot, header.Name, Position(), nullptr);
    FLoaded.push_back(FRoot);
    // An unnamed root is called by its class in error messages.
    ReadObjectBody(*FRoot, header.Name.empty() ? header.ClassName : header.Name, 0);
    if (!AtEnd()) Error("Unexpected data after the root object");
    // csReading goes from the whole tree before the first Loaded runs, so a Loaded that looks at
    // another component finds it fully read. Parents come before their children in FLoaded.
    for (TComponent* c : FLoaded) ClearState(c->FComponentState, csReading);
    for (TComponent* c : FLoaded) c->Loaded();
  } catch (...) {
    // Keep nothing that was read: what the reader made goes, what it was given stays.
    for (TComponent* c : FLoaded) ClearState(c->FComponentState, csReading | csLoading);
    // The flags above are cleared first because FLoaded also points at the objects deleted here.
    // With a given root, the newest component goes first, and inherited ones survive, as they are
    // not in FCreated.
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
  // The root's children have depth 1. The limit turns endless nesting into an error before the
  // recursion exhausts the stack.
  if (depth > kMaxNesting) Error("Objects nested too deeply");
  TObjectHeader header = ReadObjectHeader();
  // The root owns what is created at any depth, so the path skips the parents: Button1 inside
  // Panel1 on Form1 is Form1.Button1.
  std::string path = FRoot->Name() + "." + header.Name;
  TComponent* c = nullptr;
  if ((header.Flags & ffInherited) != 0) {
    c = FRoot->FindComponent(header.Name);
    if (c == nullptr) {
      ErrorAt(header.ClassNameAt,
              "Inherited component " + header.Name + " does not exist in " + FRoot->Name());
    }
  } else {
    const TClassInfo* cls = GetClass(header.ClassName);
    if (cls == nullptr) {
      throw EClassNotFound("Class " + header.ClassName + " not found (object " + path +
                           " at offset " + std::to_string(header.ClassNameAt) + ")");
    }
    if (cls->IsAbstract()) {
      ErrorAt(
          header.ClassNameAt,
          "Object " + path + ": cannot create an instance of abstract class " + header.ClassName);
    }
    c = cls->Create(FRoot);
    // Listed before it is named, so that a component whose name is refused is still cleaned up.
    FCreated.push_back(c);
    NameComponent(*c, header.Name, header.ClassNameAt, &path);
  }
  // An inherited component may be met twice; csReading says it was read already.
  if ((c->FComponentState & csReading) == 0) FLoaded.push_back(c);
  ReadObjectBody(*c, path, depth);
}

// Rethrows a name the component refuses as a stream error with an offset; a null path means the
// root.
void TReader::NameComponent(TComponent& c, const std::string& name, std::size_t at,
                            const std::string* path) {
  try {
    c.SetName(name);
  } catch (const EComponentError& e) {
    ErrorAt(at,
            (path == nullptr ? std::string("Root object") : "Object " + *path) + ": " + e.what());
  }
}

void TReader::ReadObjectBody(TComponent& c, const std::string& path, int depth) {
  // Set before the first property, so that writers can tell a load is under way. ReadComponent
  // must test csReading before it calls this.
  c.FComponentState |= csLoading | csReading;
  ReadProperties(c, path);
  while (!EndOfList()) ReadComponent(depth + 1);
  ReadListEnd();
}

void TReader::ReadProperties(TComponent& instance, const std::string& path) {
  while (!EndOfList()) {
    std::size_t at = Position();
    // Cleared so that a failure while reading the name itself is not blamed on the previous
    // property.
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
  if (FPropName.empty()) ErrorAt(Position() - 1, "A property name expected");
  if (const TPropInfo* prop = instance.ClassType().FindProp(FPropName)) {
    ReadPropValue(instance, *prop);
    return;
  }
  // DefineProperties offers its names one after another; the flag tells afterwards whether one of
  // them took the value.
  FPropFound = false;
  instance.DefineProperties(*this);
  if (!FPropFound) {
    throw EReadError("Property " + FPropName + " does not exist in class " + instance.ClassName());
  }
}

void TReader::ReadPropValue(TComponent& instance, const TPropInfo& prop) {
  const TTypeInfo& type = prop.PropType();
  // Only looks ahead: the value stays in the stream until its kind is accepted.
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
      if (!IsIntegerValue(v)) refuse("An integer");
      std::int64_t i = ReadInt64();
      // Unsigned 32-bit values travel as signed 32-bit ones.
      if (type.OrdType == TOrdType::otULong && i < 0 &&
          i >= std::numeric_limits<std::int32_t>::min()) {
        // For example, -1 becomes 4294967295 and -2147483648 becomes 2147483648. This must precede
        // the range check, which would refuse the negative form.
        i += kTwoTo32;
      }
      if (i < type.MinValue || i > type.MaxValue) {
        Error(std::to_string(i) + " is out of range for " + std::string(type.Name));
      }
      value = i;
      break;
    }
    case TTypeKind::tkInt64:
      if (!IsIntegerValue(v)) refuse("An integer");
      value = ReadInt64();
      break;
    case TTypeKind::tkString:
      if (!IsStringValue(v)) refuse("A string");
      value = ReadString();
      break;
    case TTypeKind::tkMethod:
      if (v == TValueType::vaNil) {
        ReadValue();
        value = TMethod{};
      } else if (v == TValueType::vaIdent) {
        // Handlers are sought in the root's class, not in the class of the component that has the
        // event.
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
  // Asked only when the root's class publishes no such method. The signature is not compared here;
  // the callback is given the event type to judge by.
  if (OnFindMethod && OnFindMethod(name, type, method) && method.Assigned()) return method;
  Error("Method " + name + " not found in " + FRoot->ClassName());
}

void TReader::DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc&,
                             bool) {
  // The first match wins; a second read would consume the data of the next property.
  if (!FPropFound && readData && SameText(name, FPropName)) {
    readData(*this);
    FPropFound = true;
  }
}

void TReader::DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                                   const TBinaryWriteProc&, bool) {
  if (!FPropFound && readData && SameText(name, FPropName)) {
    // Read only on a match, since the other names offered must leave the stream where it is.
    TBytes data = ReadBinary();
    readData(data);
    FPropFound = true;
  }
}

}  // namespace vcl
