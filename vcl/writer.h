// SPDX-License-Identifier: MIT
// TWriter: writes components as a binary form stream (vcl/filer.h).
//
// WriteRootComponent writes the signature, the root and, as its children, the components the
// root owns, in order. Each component is written as its class name, its name, its published
// properties in order, then what its DefineProperties declares. A property is written when it
// is stored and, for ordinals with a declared default, when its value differs from the default;
// an empty string and an unassigned event are not written. An assigned event is written as the
// name of the root's published method with that code part; an event whose code the root does
// not publish cannot be written and throws EWriteError. Integers go in the smallest tag that
// holds them; unsigned 32-bit properties travel as signed 32-bit values, as the framework has
// always written them.
//
// The value primitives are public for DefineProperties writers. TValueEncoder writes the pieces
// of the value grammar a TValueVisitor is handed (vcl/value_walker.h) through them, for the text
// converter. A writer fills its own buffer, on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/filer.h"
#include "vcl/value_walker.h"

namespace vcl {

class TPropInfo;

class TWriter final : public TFiler {
 public:
  TWriter() = default;

  void WriteRootComponent(TComponent& root);

  const TBytes& Bytes() const { return FData; }
  TBytes TakeBytes() { return std::move(FData); }

  // --- Value primitives ---------------------------------------------------------------------
  void WriteSignature();
  void WritePrefix(std::uint8_t flags, std::int64_t childPos);
  void WriteValue(TValueType value);
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  void WriteBoolean(bool value);
  // In the smallest of vaInt8, vaInt16, vaInt32, vaInt64 that holds value.
  void WriteInteger(std::int64_t value);
  // vaString up to 255 bytes, vaLString beyond.
  void WriteString(std::string_view value);
  void WriteUTF8String(std::string_view value);
  // vaUString.
  void WriteWideString(std::u16string_view value);
  // vaIdent; "False", "True", "nil" and "Null" (any letter case) as their own tags.
  void WriteIdent(std::string_view ident);
  void WriteBinary(std::span<const std::uint8_t> data);
  void WriteSet(std::span<const std::string> names);
  // A short string; EWriteError beyond 255 bytes.
  void WriteStr(std::string_view text);
  void WriteUInt32(std::uint32_t value);
  void WriteRaw(std::span<const std::uint8_t> bytes);

  // --- TFiler ---------------------------------------------------------------------------------
  void DefineProperty(std::string_view name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                            const TBinaryWriteProc& writeData, bool hasData) override;
  TComponent* Root() const override { return FRoot; }

 private:
  void WriteComponent(TComponent& component);
  void WriteProperties(TComponent& component);
  void WriteProperty(TComponent& component, const TPropInfo& prop);

  TBytes FData;
  TComponent* FRoot = nullptr;
};

// Writes what it visits as the binary form, through writer: an object's flags prefix (a prefix
// without flags too), names, properties and ends; each value in the writer's tags (integers in
// the smallest, identifiers spelt False, True, nil or Null as those tags, see TWriter).
class TValueEncoder final : public TValueVisitor {
 public:
  explicit TValueEncoder(TWriter& writer) : FWriter(writer) {}

  void BeginObject(const TObjectHeader& header) override;
  void EndProperties() override { FWriter.WriteListEnd(); }
  void EndObject() override { FWriter.WriteListEnd(); }
  void Property(std::string_view name, std::size_t /*at*/) override { FWriter.WriteStr(name); }
  void Integer(std::int64_t value) override { FWriter.WriteInteger(value); }
  void Literal(TValueType value) override { FWriter.WriteValue(value); }
  void Ident(std::string_view ident, std::size_t /*at*/) override { FWriter.WriteIdent(ident); }
  void String(std::string_view bytes) override { FWriter.WriteString(bytes); }
  void WideString(std::u16string_view units) override { FWriter.WriteWideString(units); }
  void Binary(std::span<const std::uint8_t> data) override { FWriter.WriteBinary(data); }
  void Set(std::span<const std::string> elements, std::size_t /*at*/) override {
    FWriter.WriteSet(elements);
  }
  void BeginList() override { FWriter.WriteListBegin(); }
  void EndList() override { FWriter.WriteListEnd(); }
  void BeginCollection() override { FWriter.WriteValue(TValueType::vaCollection); }
  void BeginItem(std::optional<std::int64_t> order) override;
  void EndItem() override { FWriter.WriteListEnd(); }
  void EndCollection() override { FWriter.WriteListEnd(); }

 private:
  TWriter& FWriter;
};

}  // namespace vcl
