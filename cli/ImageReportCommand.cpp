// inspect FILE: what the update of the chosen family would make of FILE, without a
// device. The window is only asked which family --family, --type and --model
// select; no link is opened. A file the update would refuse gets the update's box
// line on standard error and exit status 1.
#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "ident/ModelFamilies.h"
#include "isp/ImageReport.h"
#include "toolkit/TRadioGroup.h"

namespace {
QString Hex32(uint32_t v) { return QString("0x%1").arg(v, 8, 16, QChar('0')).toUpper().replace("0X", "0x"); }
}  // namespace

int RunImageReportCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() != 1 || o.args[0].isEmpty()) {
        return PrintUsageError("inspect takes one FILE");
    }
    const QString path = o.args[0];
    const int model = form.rgModelSelect->ItemIndex();
    const ImageReport r = ReportImage(path, model);
    // A file that cannot be read has nothing to tell but why.
    if (r.sha256.isEmpty() && r.refusal) {
        ShowMessage(r.refusal->text, r.refusal->caption, r.refusal->icon);
        return 1;
    }

    PrintResult("KIND", ImageKindName(r.kind));
    PrintNumber("SIZE", r.fileSize);
    PrintNumber("IMAGE", r.imageSize);
    PrintResult("SHA256", QString::fromLatin1(r.sha256));
    PrintFlag("MARK", r.marked);
    if (r.marked) {
        PrintNumber("HWVER", r.hardwareVersion);
        PrintResult("INFO", HexBytes(r.infoItem.data(), r.infoItem.size()));
        PrintResult("ISP_ADDR", Hex32(r.ispAddress));
        PrintNumber("ISP_SIZE", r.ispSize);
    }
    PrintNumber("CUT_LENGTH", r.cutLength);
    PrintFlag("FIRMWARE_CODE", r.firmwareCode);
    PrintNumber("LIMIT", r.limit);
    PrintFlag("FITS", r.fits);
    if (families::Of(model).namedUpload) PrintResult("NAME_RECORD", HexBytes(r.nameRecord.data(), r.nameRecord.size()));

    if (r.Accepted()) return 0;
    ShowMessage(r.refusal->text, r.refusal->caption, r.refusal->icon);
    return 1;
}
