// SPDX-License-Identifier: MIT
{ Writes sampler_form.bin and sampler_form.txt, a form with every kind of value:
  fpc -O1 make_sampler_form.pas && ./make_sampler_form }
program make_sampler_form;
{$mode objfpc}{$H+}
uses Classes, SysUtils;

type
  TPin = (pnData, pnStrobe, pnAck, pnBusy);
  TPins = set of TPin;

  TPortItem = class(TCollectionItem)
  private
    FCaption: string;
    FPort: Word;
  published
    property Caption: string read FCaption write FCaption;
    property Port: Word read FPort write FPort;
  end;

  TSampler = class(TComponent)
  private
    FCaption, FLongText: string;
    FSmall: ShortInt; FWord: Word; FBig: Integer; FHuge: Int64;
    FPins: TPins; FEmptyPins: TPins;
    FLines: TStrings;
    FItems: TCollection;
    FBlob: string;
    FVeryLong: string; FWide: WideString;
    procedure ReadBlob(s: TStream);
    procedure WriteBlob(s: TStream);
  protected
    procedure DefineProperties(Filer: TFiler); override;
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property Caption: string read FCaption write FCaption;
    property LongText: string read FLongText write FLongText;
    property Small: ShortInt read FSmall write FSmall;
    property AWord: Word read FWord write FWord;
    property Big: Integer read FBig write FBig;
    property Huge: Int64 read FHuge write FHuge;
    property Pins: TPins read FPins write FPins;
    property EmptyPins: TPins read FEmptyPins write FEmptyPins default [pnAck];
    property VeryLong: string read FVeryLong write FVeryLong;
    property Wide: WideString read FWide write FWide;
    property Lines: TStrings read FLines write FLines;
    property Items: TCollection read FItems write FItems;
  end;

  TForm2 = class(TComponent)
  protected
    procedure GetChildren(Proc: TGetChildProc; Root: TComponent); override;
  end;

constructor TSampler.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FLines := TStringList.Create;
  FItems := TCollection.Create(TPortItem);
  FEmptyPins := [pnAck];
end;

destructor TSampler.Destroy;
begin
  FLines.Free; FItems.Free;
  inherited Destroy;
end;

procedure TSampler.ReadBlob(s: TStream);
begin
  SetLength(FBlob, s.Size - s.Position);
  if Length(FBlob) > 0 then s.ReadBuffer(FBlob[1], Length(FBlob));
end;

procedure TSampler.WriteBlob(s: TStream);
begin
  if Length(FBlob) > 0 then s.WriteBuffer(FBlob[1], Length(FBlob));
end;

procedure TSampler.DefineProperties(Filer: TFiler);
begin
  inherited DefineProperties(Filer);
  Filer.DefineBinaryProperty('Blob', @ReadBlob, @WriteBlob, FBlob <> '');
end;

procedure TForm2.GetChildren(Proc: TGetChildProc; Root: TComponent);
var i: Integer;
begin
  for i := 0 to ComponentCount - 1 do
    if Components[i].Owner = Root then Proc(Components[i]);
end;

var f: TForm2; s: TSampler; it: TPortItem; ms: TMemoryStream; fs: TFileStream; i: Integer;
begin
  f := TForm2.Create(nil);
  f.Name := 'Form2';
  f.Tag := 70000;
  s := TSampler.Create(f);
  s.Name := 'Sampler1';
  s.Caption := 'Port ''A'' plug';
  s.LongText := '';
  for i := 1 to 30 do s.LongText := s.LongText + 'chip' + IntToStr(i) + ' ';
  s.LongText := s.LongText + #9'tab'#13#10'end';
  s.VeryLong := StringOfChar('x', 300);
  s.Wide := 'Port ' + WideChar($03A9) + ' ok';
  s.Small := -5;
  s.AWord := 65535;
  s.Big := -2147483648;
  s.Huge := 1234567890123;
  s.Pins := [pnData, pnBusy];
  s.EmptyPins := [];
  s.Lines.Add('first');
  s.Lines.Add('');
  s.Lines.Add('third line');
  it := TPortItem(s.Items.Add); it.Caption := 'LPT1'; it.Port := $378;
  it := TPortItem(s.Items.Add); it.Caption := 'COM1'; it.Port := $3F8;
  for i := 0 to 40 do s.FBlob := s.FBlob + Chr(i * 7 mod 256);
  TSampler.Create(f).Name := 'Sampler2';
  ms := TMemoryStream.Create;
  ms.WriteComponent(f);
  ms.SaveToFile('sampler_form.bin');
  ms.Position := 0;
  fs := TFileStream.Create('sampler_form.txt', fmCreate);
  ObjectBinaryToText(ms, fs);
  fs.Free;
  ms.Free;
  f.Free;
end.
