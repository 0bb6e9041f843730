// SPDX-License-Identifier: MIT
{ Writes the reference form files of the form tests with Free Pascal's classes unit:
  fpc -O1 make_kelvara_form.pas && ./make_kelvara_form }
program make_kelvara_form;
{$mode objfpc}{$H+}
uses Classes, SysUtils;

type
  THWInterrupt = procedure of object;

  TKelvara = class(TComponent)
  private
    FActive, FActiveIRQ, FIRQMasked: Boolean;
    FIRQ: Cardinal;
    FOnHardwareInterrupt: THWInterrupt;
  published
    property Active: Boolean read FActive write FActive;
    property ActiveIRQ: Boolean read FActiveIRQ write FActiveIRQ;
    property OnHardwareInterrupt: THWInterrupt read FOnHardwareInterrupt write FOnHardwareInterrupt;
    property IRQMasked: Boolean read FIRQMasked write FIRQMasked;
    property IRQ: Cardinal read FIRQ write FIRQ;
  end;

  TForm1 = class(TComponent)
  protected
    procedure GetChildren(Proc: TGetChildProc; Root: TComponent); override;
  published
    procedure Kelvara1HardwareInterrupt;
  end;

procedure TForm1.Kelvara1HardwareInterrupt; begin end;
procedure TForm1.GetChildren(Proc: TGetChildProc; Root: TComponent);
var i: Integer;
begin
  for i := 0 to ComponentCount - 1 do
    if Components[i].Owner = Root then Proc(Components[i]);
end;

procedure Save(c: TComponent; const base: string);
var ms: TMemoryStream; fs: TFileStream;
begin
  ms := TMemoryStream.Create;
  ms.WriteComponent(c);
  ms.SaveToFile(base + '.bin');
  ms.Position := 0;
  fs := TFileStream.Create(base + '.txt', fmCreate);
  ObjectBinaryToText(ms, fs);
  fs.Free;
  ms.Clear;
  ms.WriteComponentRes(c.ClassName, c);
  ms.SaveToFile(base + '.res.bin');
  ms.Free;
end;

var f: TForm1; k, k2: TKelvara;
begin
  f := TForm1.Create(nil);
  f.Name := 'Form1';
  k := TKelvara.Create(f);
  k.Name := 'Kelvara1';
  k.Active := True;
  k.ActiveIRQ := True;
  k.IRQMasked := False;
  k.IRQ := 7;
  k.OnHardwareInterrupt := @f.Kelvara1HardwareInterrupt;
  k2 := TKelvara.Create(f);
  k2.Name := 'Kelvara2';
  k2.IRQ := 4294967295;
  k2.Tag := -300;
  k2.DesignInfo := (24 shl 16) or 16;
  Save(f, 'kelvara_form');
  f.Free;
end.
