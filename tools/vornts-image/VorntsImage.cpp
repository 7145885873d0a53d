// vornts-image deskew|trim|post IN OUT [--tolerance N] [--min-area N] [--force]
//
// Runs the capture control's deskew and auto-trim on picture files, so a
// profile's Tolerance and Minimum Edge Length can be tried on a user's own
// pictures. Prints what it found, one "key: value" line each (on standard
// error when OUT is "-", which writes the picture to standard output as PNG):
//   angle: <degrees taken out, counter-clockwise positive>
//   trim: <left> <top> <width> <height>   or   trim: none
//   size: <width>x<height>                (of OUT)
// Exit status as every Vorn tool (docs/tools.md): 0 done, 1 a file could not be
// read, processed or written, 64 usage.

#include <cstdio>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QStringList>

#include "QuietRuntimeFolder.h"
#include "ToolCli.h"
#include "imaging/PictureLimits.h"
#include "imaging/PostProcess.h"
#include "imaging/ScanHelper.h"

using Vorn::Core::RDPClient::Helpers::DecodePicture;
using Vorn::Core::RDPClient::Helpers::MaximumPicturePixels;
using Vorn::Core::RDPClient::Helpers::PictureError;
using Vorn::Core::RDPClient::Helpers::PictureFormatNames;
using Vorn::Core::RDPClient::Helpers::PostProcess;
using Vorn::Core::RDPClient::Helpers::PostProcessSettings;
using Vorn::Core::RDPClient::Helpers::ReadPictureFile;
using Vorn::Core::RDPClient::Helpers::ScanHelper;
namespace Cli = Vorn::Tools;
namespace {

constexpr const char* Tool = "vornts-image";

const char* const Usage =
    "Usage: vornts-image deskew|trim|post IN OUT [options]\n"
    "Runs the capture control's post-processing on a picture file.\n"
    "  deskew  straighten the picture (larger, white corners, 24-bit)\n"
    "  trim    cut the picture to its content (32-bit ARGB when trimmed)\n"
    "  post    deskew, then trim, as a profile with AutoSkew and AutoTrim does\n"
    "IN may be - for standard input; OUT may be - for standard output (PNG; the\n"
    "report lines then go to standard error). OUT's type follows its extension.\n"
    "Options:\n"
    "  --tolerance N  brightness below which a pixel is content, 0..255 (0 means 240; default 0)\n"
    "  --min-area N   minimum width and height of a content region in pixels (default 0)\n"
    "  --force        write over OUT when it exists\n"
    "  -h, --help     this text\n"
    "  --version      the version of the plug-in these tools come with\n"
    "Exit status: 0 done, 1 a file could not be read, processed or written, 64 usage.\n";

std::optional<int> ParseInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::string Std(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Standard input, read whole but never past what the largest accepted
// picture could take stored raw.
QImage ReadStandardInput() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw PictureError("Standard input cannot be read.");
    const qint64 cap = MaximumPicturePixels * 8 + (16LL << 20);
    const QByteArray bytes = in.read(cap + 1);
    if (bytes.size() > cap)
        throw PictureError("Standard input is larger than any picture accepted.");
    return DecodePicture(bytes);
}

void PrintTrim(std::FILE* report, const std::optional<QRect>& rect) {
    if (rect)
        std::fprintf(report, "trim: %d %d %d %d\n", rect->x(), rect->y(), rect->width(), rect->height());
    else
        std::fprintf(report, "trim: none\n");
}

} // namespace

int main(int argc, char** argv) {
    Vorn::Tools::DropRuntimeFolderWarning();
    QCoreApplication app(argc, argv); // image format plug-ins (JPEG, TIFF) are found through it
    QStringList args = app.arguments();
    args.removeFirst();
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return Cli::ExitOk;
        }
        if (a == QLatin1String("--version")) {
            Cli::PrintVersion(Tool);
            return Cli::ExitOk;
        }
    }

    PostProcessSettings settings;
    bool force = false;
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--tolerance") || a == QLatin1String("--min-area")) {
            if (i + 1 >= args.size())
                return Cli::UsageError(Tool, Std(a) + " needs a number");
            const std::optional<int> value = ParseInt(args[++i]);
            if (!value)
                return Cli::UsageError(Tool, Std(a) + ": not a whole number: '" + Std(args[i]) + "'");
            if (a == QLatin1String("--tolerance")) {
                if (*value < 0 || *value > 255)
                    return Cli::UsageError(Tool,
                                           "--tolerance " + std::to_string(*value) + ": must be 0..255");
                settings.Tolerance = *value;
            } else {
                if (*value < 0)
                    return Cli::UsageError(Tool,
                                           "--min-area " + std::to_string(*value) + ": must not be negative");
                settings.MinimumArea = *value;
            }
        } else {
            return Cli::UsageError(Tool, "unknown option '" + Std(a) + "'");
        }
    }
    if (positional.isEmpty())
        return Cli::UsageError(Tool, "no command given (deskew, trim or post)");
    const QString command = positional[0];
    if (command == QLatin1String("deskew"))
        settings.AutoSkew = true;
    else if (command == QLatin1String("trim"))
        settings.AutoTrim = true;
    else if (command == QLatin1String("post"))
        settings.AutoSkew = settings.AutoTrim = true;
    else
        return Cli::UsageError(Tool, "unknown command '" + Std(command) + "' (deskew, trim or post)");
    if (positional.size() < 3)
        return Cli::UsageError(Tool, positional.size() == 1 ? "missing IN and OUT" : "missing OUT");
    if (positional.size() > 3)
        return Cli::UsageError(Tool, "unexpected argument '" + Std(positional[3]) + "'");
    const QString inName = positional[1], outName = positional[2];
    const bool toStdout = outName == QLatin1String("-");

    // Where the picture goes is checked before any work, and nothing is
    // written over unless asked for.
    QByteArray outFormat = "png";
    if (!toStdout) {
        outFormat = QFileInfo(outName).suffix().toLower().toLatin1();
        if (outFormat.isEmpty() || !QImageWriter::supportedImageFormats().contains(outFormat))
            return Cli::UsageError(Tool, "OUT '" + Std(outName) +
                                             "': cannot tell the picture type from its "
                                             "extension (use .png, .jpg, .tif or .bmp)");
        const QFileInfo out(outName);
        if (out.isDir())
            return Cli::Complain(Tool, "OUT '" + Std(outName) + "' is a folder", "Name a file to write.",
                                 Cli::ExitFailed);
        if (out.exists() && !force)
            return Cli::Complain(Tool, "OUT '" + Std(outName) + "' already exists",
                                 "Use --force to write over it, or name another file.", Cli::ExitFailed);
    }
    std::FILE* report = toStdout ? stderr : stdout;

    // The capture control's own limits: a 600-dpi A3 colour page is read; a
    // file that is missing, unreadable, not a picture or too large is
    // refused with the reason.
    QImage picture;
    try {
        picture = inName == QLatin1String("-") ? ReadStandardInput() : ReadPictureFile(inName);
    } catch (const PictureError& e) {
        return Cli::Complain(Tool, std::string("IN '") + Std(inName) + "': " + e.what(),
                             "Give a " + PictureFormatNames().toStdString() + " picture file.", Cli::ExitFailed);
    }
    // Camera snapshots and scanned pages reach the capture control as 24-bit RGB.
    ScanHelper::ImageTo24(picture);

    const std::optional<Vorn::Core::RDPClient::Helpers::PostProcessResult> result =
        PostProcess(picture, settings);
    if (!result)
        return Cli::Complain(Tool, "processing failed", "", Cli::ExitFailed);
    if (settings.AutoSkew)
        std::fprintf(report, "angle: %.3f\n", result->SkewAngle.value_or(0.0));
    if (settings.AutoTrim)
        PrintTrim(report, result->TrimRectangle);

    bool written = false;
    QString why;
    if (toStdout) {
        QFile out;
        written = out.open(stdout, QIODevice::WriteOnly) &&
                  QImageWriter(&out, outFormat).write(result->Picture) && out.flush();
        why = out.errorString();
    } else {
        // Written whole or not at all: a failure leaves no half picture, and
        // an existing file is replaced only once the new one is complete.
        QSaveFile out(outName);
        QImageWriter writer(&out, outFormat);
        written = out.open(QIODevice::WriteOnly) && writer.write(result->Picture) && out.commit();
        why = writer.error() != QImageWriter::UnknownError ? writer.errorString() : out.errorString();
    }
    if (!written)
        return Cli::Complain(Tool, "cannot write OUT '" + Std(outName) + "': " + Std(why),
                             "Check that the folder exists and can be written.", Cli::ExitFailed);
    std::fprintf(report, "size: %dx%d\n", result->Picture.width(), result->Picture.height());
    return Cli::ExitOk;
}
