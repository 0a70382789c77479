// The RomEnc page: choosing a firmware image file and converting it into a .ROM file.
#include <QLineEdit>

#include "app/TForm1.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "tools/RomConversion.h"

void TForm1::Button1Click() {
    if (OpenDialog2->Execute(this)) Edit3->setText(OpenDialog2->FileName);
}

void TForm1::Button4Click() {
    switch (ConvertToRom(Edit3->text())) {
    case RomConversionResult::Ok: return;  // no message follows a good conversion
    case RomConversionResult::SourceOpenError:
        ShowMessage("Source file Open Error !", "ERROR", MsgIcon::Warning);
        return;
    case RomConversionResult::OutputOpenError:
        ShowMessage("Output file Open Error !", "ERROR", MsgIcon::Warning);
        return;
    case RomConversionResult::FileLengthError:
        ShowMessage("File Length Error !", "ERROR", MsgIcon::Warning);
        return;
    case RomConversionResult::OutputWriteError:
        ShowMessage("Output file Write Error !", "ERROR", MsgIcon::Warning);
        return;
    }
}
