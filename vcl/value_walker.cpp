// SPDX-License-Identifier: MIT
#include "vcl/value_walker.h"

#include <vector>

namespace vcl {
namespace {

// Recursive descent over one decoder: WalkForm checks the signature and walks the root object,
// WalkObject reads a header, its properties and its children, and WalkValue picks a read by the
// tag it peeks at. Lists and collections lead back into WalkValue and child objects into
// WalkObject. The decoder's position is the only progress kept, so each function must leave it
// just past what it walked. Visitor calls are made as pieces are decoded, so a walk that throws
// has already reported what came before.
void CheckDepth(const TValueDecoder& decoder, int depth, const char* what) {
  if (depth > TValueDecoder::kMaxNesting) decoder.Error(std::string(what) + " nested too deeply");
}

// Name and value pairs up to a null tag, their values at depth.
void WalkProperties(TValueDecoder& decoder, TValueVisitor& visitor, int depth) {
  // EndOfList peeks at the next name's length byte as if it were a tag.
  while (!decoder.EndOfList()) {
    std::size_t at = decoder.Position();
    std::string name = decoder.ReadStr();
    visitor.Property(name, at);
    WalkValue(decoder, visitor, depth);
  }
  decoder.ReadListEnd();
}

void WalkCollection(TValueDecoder& decoder, TValueVisitor& visitor, int depth) {
  decoder.ReadValue();
  visitor.BeginCollection();
  while (!decoder.EndOfList()) {
    std::optional<std::int64_t> order;
    if (IsIntegerValue(decoder.NextValue())) order = decoder.ReadInt64();
    // Read before BeginItem, so the visitor hears of no item whose list tag is missing.
    decoder.ReadListBegin();
    visitor.BeginItem(order);
    WalkProperties(decoder, visitor, depth + 1);
    visitor.EndItem();
  }
  decoder.ReadListEnd();
  visitor.EndCollection();
}

}  // namespace

void WalkValue(TValueDecoder& decoder, TValueVisitor& visitor, int depth) {
  CheckDepth(decoder, depth, "Values");
  // Taken before any read, because the reads below move the position and visitors get the tag's
  // offset.
  std::size_t at = decoder.Position();
  TValueType v = decoder.NextValue();
  switch (v) {
    case TValueType::vaList:
      decoder.ReadValue();
      visitor.BeginList();
      while (!decoder.EndOfList()) WalkValue(decoder, visitor, depth + 1);
      decoder.ReadListEnd();
      visitor.EndList();
      return;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      visitor.Integer(decoder.ReadInt64());
      return;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      decoder.ReadValue();
      visitor.Literal(v);
      return;
    case TValueType::vaIdent:
      visitor.Ident(decoder.ReadIdent(), at);
      return;
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      visitor.String(decoder.ReadString());
      return;
    case TValueType::vaWString:
    case TValueType::vaUString:
      visitor.WideString(decoder.ReadWideString());
      return;
    case TValueType::vaBinary:
      visitor.Binary(decoder.ReadBinary());
      return;
    case TValueType::vaSet:
      visitor.Set(decoder.ReadSet(), at);
      return;
    case TValueType::vaCollection:
      WalkCollection(decoder, visitor, depth);
      return;
    default:
      // A null tag lands here too: it ends lists and is no value. The tag was only peeked at, so
      // the error's offset is its own.
      decoder.Error(TValueDecoder::ValueTypeName(v) + " values are not supported");
  }
}

void WalkObject(TValueDecoder& decoder, TValueVisitor& visitor, int depth) {
  CheckDepth(decoder, depth, "Objects");
  visitor.BeginObject(decoder.ReadObjectHeader());
  WalkProperties(decoder, visitor, depth);
  visitor.EndProperties();
  while (!decoder.EndOfList()) WalkObject(decoder, visitor, depth + 1);
  decoder.ReadListEnd();
  visitor.EndObject();
}

void WalkForm(TValueDecoder& decoder, TValueVisitor& visitor) {
  decoder.ReadSignature();
  WalkObject(decoder, visitor);
  // The visitor has had EndObject by now, so trailing bytes fail a walk that looked complete to
  // it.
  if (!decoder.AtEnd()) decoder.Error("Unexpected data after the root object");
}

}  // namespace vcl
