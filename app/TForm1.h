#pragma once
// The tool's one window: the connection row at the top, the pages below it,
// the window-level state the device operations share, the device link and the
// six timers. Every operation of the tool is a handler of this window and reads
// its parameters from the controls, so the controls are public and keep the
// names the operations refer to.
#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/OperationGuard.h"
#include "ident/BusScan.h"
#include "record/ServiceRecord.h"
#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "ncu/NCU_Class.h"
#include "isp/EndMark.h"
#include "isp/FirmwareCode.h"
#include "isp/ImageFile.h"
#include "isp/MarkBlock.h"
#include "isp/CommandUpload.h"
#include "isp/UploadEncoding.h"
#include "isp/UpdateRoute.h"
#include "isp/UpdateVerification.h"
#include "route/RouteDescription.h"
#include "platform/MessageBoxes.h"
#include "isp/LoaderFrames.h"
#include "isp/LoaderReply.h"
#include "isp/LoaderUpdate.h"
#include "isp/FirmwareUpdate.h"

class QCheckBox;
class QComboBox;
class QFile;
class QGroupBox;
class QHostAddress;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TCGauge;
class TClickLabel;
class TClientSocket;
class TComm;
class LoaderRunner;
class TCSpinEdit;
class TLabeledEdit;
class TNMUDP;
class TOpenDialog;
class TRadioGroup;
class TStatusBar;
struct CardRequest;
struct NetworkTransferRequest;
namespace route {
class Route;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- Connection row -------------------------------------------------
    TRadioGroup* RadioGroup1;          // "Mode": "COM", "TCP/IP"
    QGroupBox* GroupBox1;
    QLabel* Label3;                    // "COM"
    QComboBox* ComboBox2;              // "COM1".."COM22", editable (a device path may be typed)
    QLabel* Label1;                    // "Baud"
    QComboBox* ComboBox4;              // "1200".."115200"
    QLabel* Label13;                   // "IP"
    QComboBox* IP;                     // address and connect history, editable
    TLabeledEdit* PORT;                // "PORT"
    QPushButton* Button9;              // "Connect" / "Disconnect"
    QPushButton* Button2;              // "&Exit"
    QLabel* Label2;                    // "Device ID"
    QLineEdit* Device_ID;
    QGroupBox* GroupBox9;              // "RIZ/MTZ2000/NCU Device"
    QComboBox* RIZ_ID;                 // controller address "0".."30"
    QCheckBox* RIZ_CheckBox;
    QCheckBox* NCU_CheckBox;
    QCheckBox* MTZ2000_CheckBox;
    QCheckBox* TCPIP_Converter;
    QCheckBox* cbWiFi;
    QCheckBox* ISP_File_Mark_Pass;
    TRadioGroup* PCB_Model;            // board variant, chooses the loader file

    // ---- Pages ------------------------------------------------------------
    QTabWidget* PageControl1;
    QWidget* ISP_NEW;
    QWidget* Model;
    QWidget* Firmware;
    QWidget* About;
    QWidget* InitializeDevice;
    QWidget* RomEnc;
    QWidget* SystemParameter;
    QWidget* NCU_ISP;
    QWidget* Legitimate_Card;
    QWidget* Ver_History;
    QWidget* ErrorCode_Description;
    QWidget* HyperTerminal;

    // ISP_NEW
    QPushButton* Button13;
    QLineEdit* Edit6;
    TLabeledEdit* LabeledEdit8;
    QProgressBar* ProgressBar2;
    QPushButton* BitBtn2;
    TStatusBar* StatusBar2;

    // Model
    TRadioGroup* rgTypeSelect;         // device type group, five columns
    TRadioGroup* rgModelSelect;        // the 43 model families

    // Firmware
    TRadioGroup* rgTypeSelect_QJ;      // "QJ-Rxxxx" / "QJ-Axxxx"
    QPushButton* Button3;              // "Select File"
    QLineEdit* Edit1;                  // image file path
    TLabeledEdit* LabeledEdit1;        // "DEVICE"
    TLabeledEdit* LabeledEdit2;        // "F/W VER"
    QPushButton* btnReadVersion;
    QLineEdit* Edit2;                  // a text device's answer
    QPushButton* DKV_XS_L_K;           // the update button ("OK")
    QCheckBox* cb_Initialize_CheckBox;
    QCheckBox* cbVerifyAfterUpdate;    // "Verify after update", ticked at start
    QLabel* laExpectedVersion;
    QLineEdit* edExpectedVersion;      // optional: the version the update should bring
    QProgressBar* ProgressBar1;
    TStatusBar* StatusBar1;
    QLabel* Label7;                    // "Retry  :  1"
    QLabel* Label12;                   // the five "Please wait" frames
    QLabel* Label16;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label19;
    QPushButton* btnReadVersion1;      // never shown
    QPushButton* Button5;              // never shown

    // About
    TClickLabel* Label5;               // "All rights reserved"

    // InitializeDevice
    QLabel* la_Warning1;
    QLabel* la_Warning2;
    QLabel* la_Device;
    QLabel* la_Initial;
    QPushButton* Initialize;

    // RomEnc
    QLineEdit* Edit3;
    QPushButton* Button1;              // "Select File"
    QPushButton* Button4;              // "Encrypt"

    // SystemParameter
    QGroupBox* GroupBox2;              // "Standby Lights"
    QRadioButton* GREEN;
    QRadioButton* RED;
    TRadioGroup* rg_Key_Control;       // "Open" / "Close"
    QPushButton* BitBtn1;              // "&GO"

    // NCU_ISP
    QGroupBox* GroupBox7;              // "Polling ID": ID 0..15
    QGroupBox* GroupBox12;             // "L Polling ID": ID 34..63
    std::vector<QCheckBox*> PollingIdBoxes;
    std::vector<QCheckBox*> LPollingIdBoxes;
    QPlainTextEdit* Memo3;
    QPushButton* CLS;
    QPushButton* Read;
    QPushButton* Write;
    QPushButton* Chick_Online;

    // Legitimate_Card
    QPushButton* Button8;
    TLabeledEdit* LabeledEdit3;
    TLabeledEdit* LabeledEdit4;
    TLabeledEdit* LabeledEdit5;
    TCSpinEdit* CSpinEdit1;
    QLabel* Label20;
    QPushButton* Button10;
    QPushButton* Button11;
    QPushButton* Button6;
    QPushButton* Button7;

    // Ver_History, ErrorCode_Description
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;

    // HyperTerminal
    TRadioGroup* R_W_Command;
    QLabel* ListBox1Label;
    QListWidget* ListBox1;
    QLabel* ListBox2Label;
    QListWidget* ListBox2;
    QLabel* Label24;                   // "Data:"
    QComboBox* ComboBox1;
    TRadioGroup* ASCII_HEX;
    QCheckBox* OnlySendData;
    QLabel* EndCodeLabel;
    QLineEdit* EndCode;
    QPushButton* SEND;
    QPlainTextEdit* Memo4;
    TRadioGroup* ASCII_HEX_Display;
    QCheckBox* CB_TimeRecord;
    QPushButton* BB_Clear;

    // Bus (a service page): which Device IDs answer on the window's route.
    QWidget* Bus;
    QLineEdit* BusRange;               // "1-254", "1,3,10-20"
    TCSpinEdit* BusTimeout;            // silence allowed after each request, ms; 0: "Auto"
    QPushButton* BusScan;
    QPushButton* BusStop;
    QTreeWidget* BusList;              // ID (its check box), device, version, type, state, after, verdict
    QProgressBar* BusProgress;
    QLabel* BusStatus;
    // The update of the ticked devices with the Firmware page's file and options.
    QPushButton* BusSelectAll;
    QPushButton* BusSelectNone;
    QPushButton* BusUpdate;            // "Update selected"
    QPushButton* BusExport;            // "Export CSV..."
    TCSpinEdit* BusRetries;            // further attempts after a transient failure, 0..10
    TCSpinEdit* BusMaxFailures;        // no new device after this many failures; 0: "No limit"

    // History (a service page): the service record, as a table of records or as
    // the inventory of devices, filtered by Device ID and operation.
    QWidget* History;
    QLineEdit* HistoryDevice;
    QComboBox* HistoryOperation;       // "All", then the operations' names
    QPushButton* HistoryRefresh;
    QPushButton* HistoryInventory;     // checked: the inventory instead of the records
    QPushButton* HistoryExport;        // "Export CSV..."
    QPushButton* HistoryOlder;         // the page of records before the one shown
    QPushButton* HistoryNewer;         // the page after it
    QTableWidget* HistoryTable;
    QLabel* HistoryStatus;

    // ---- Auxiliary controls that are never shown ---------------------------
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label14;
    QLabel* Label15;                   // scratch text of the IP history
    QLabel* Label25;
    QLabel* Label47;
    QLabel* Label54;
    TCGauge* CGauge1;
    TCGauge* CGauge2;
    TCSpinEdit* CSpinEdit3;            // response time of the loader, ms
    QLineEdit* Edit4;
    QPushButton* Button12;
    TCSpinEdit* Device_ID1;
    QLineEdit* edError;                // "ERROR No. n" caption of a failure box
    QLineEdit* Edit5;                  // the failure number
    QTabWidget* PageControl2;
    QWidget* Firmware1;
    QLineEdit* Edit7;
    TLabeledEdit* LabeledEdit6;
    TLabeledEdit* LabeledEdit7;
    QPushButton* btnReadVersion_new;

    // ---- File dialogs ----------------------------------------------------------
    std::unique_ptr<TOpenDialog> OpenDialog1;   // firmware image: .BIN, .HEX, .ROM
    std::unique_ptr<TOpenDialog> OpenDialog2;   // source of the ROM conversion: .BIN, .HEX

    // ---- Timers --------------------------------------------------------------
    QTimer* SystemTime;                // 1 s: caption clock, small countdowns
    QTimer* Timer1;                    // 1 s: "Please wait" animation
    QTimer* Timer2;                    // short live pauses
    QTimer* Timer3;                    // takes an ended loader run to its end state
    QTimer* Timer4;                    // terminal receive display, 200 ms
    QTimer* Timer5;                    // 100 ms: UDP acknowledgement countdown

    // ---- One operation at a time ---------------------------------------------
    // Held by every device operation from its press to its last box; the controls
    // that would start another one or change the link are disabled meanwhile.
    OperationGuard Operation;
    // The loader-based update's hold on it, from arming to the end of its hand-over.
    OperationScope LoaderOperation;
    // Sets a control's enabled state; a control the guard covers gets it when the
    // running operation ends.
    void SetControlEnabled(QWidget* control, bool enabled) { Operation.SetEnabled(control, enabled); }

    // ---- Update progress and completion ---------------------------------------
    // Every route of the update button reports its progress and its end here; the
    // window's bars and zentrup-cli subscribe. The loader stage of a loader-based
    // update has a progress of its own (CGauge2), the image the other (ProgressBar1).
    enum class UpdateStage { Loader, Image };
    Q_SIGNAL void UpdateProgress(TForm1::UpdateStage stage, int percent);
    // Once per press of the update button (or armed loader run), when its operation
    // has ended with every hand-over: true when the image went through.
    Q_SIGNAL void UpdateFinished(bool succeeded);
    void ReportUpdateProgress(UpdateStage stage, int percent) { emit UpdateProgress(stage, percent); }
    // An update's operation is running and has not reported its end yet.
    bool UpdatePending = false;
    // What the update that runs or ran last came to, as its end reports it (empty
    // while it runs): the result, the verdict, whether bytes reached the device.
    FirmwareUpdateOutcome LastUpdate;
    void BeginUpdateReport();

    // ---- The service record (app/OperationRecords.cpp) -------------------------
    // Each operation that talks to a device leaves one record when it ends: the
    // handler names it (RecordAs) and adds what it knows; the guard's end keeps it,
    // with the duration and, when a failure box or a declined question was shown,
    // that box as the result.
    std::unique_ptr<record::Recorder> Records;
    // Where the records go and what is said when one is not kept (zentrup-cli
    // replaces it before its command).
    void UseRecordLocation(const record::Location& where, std::function<void(const QString&)> warn);
    std::optional<record::Entry> PendingRecord;
    // Its row, made when it started.
    record::Recorder::Ticket PendingTicket = 0;
    QElapsedTimer OperationClock;
    QString OperationFailure;      // "<caption>: <text>" of the operation's failure box
    bool OperationFailed = false;
    // The record of the operation starting now, with the route and Device ID filled in.
    record::Entry RecordOf(const QString& operation) const;
    void RecordAs(const QString& operation);
    void ConnectOperationRecords();
    // The update's versions, verdict and result, for its record.
    void RecordUpdateOutcome(bool succeeded);
    void KeepPendingRecord();
    // The image file an update sends, for its record.
    void RecordImage(record::Entry& entry) const;

    // ---- Verification of an update (app/isp/UpdateVerify.cpp) ------------------
    // Options zentrup-cli sets and the window keeps at their defaults.
    int VerifyTimeoutMs = 10000;
    bool ForceUpdate = false;
    VerifySettings VerifySettingsNow() const;
    // The network update's device is asked at the IP box's address and the PORT
    // box's command port, on a connection of its own when the link is not connected
    // (set by the update button, for the update it starts).
    bool VerifyOverCommandPort = false;
    // The Device ID as a number (nullopt: it is none), read quietly.
    std::optional<uint32_t> DeviceIdNow() const;
    // One quiet Read Version of the device `id` on the window's route (nullopt: no
    // answer, or no number).
    std::optional<DeviceIdentity> AskDeviceIdentity(std::optional<uint32_t> id);
    // The same while the device restarts: a TCP link it dropped is connected again.
    std::optional<DeviceIdentity> AskRestartedDevice(std::optional<uint32_t> id);
    bus::ProbeOutcome ProbeDeviceIdentity(uint32_t id);
    // The link set to the IP box's address and PORT's port (false: not usable).
    bool PointLinkAtCommandPort();
    std::optional<DeviceIdentity> AskOverCommandPort(std::optional<uint32_t> id);
    // What the last press of Read Version showed, for the route and Device ID it
    // was read on; forgotten when the link is connected or disconnected.
    struct ReadIdentity {
        QString routeKey;
        QString deviceId;
        DeviceIdentity identity;
    };
    std::optional<ReadIdentity> LastReadIdentity;
    QString RouteKeyNow() const;
    std::optional<DeviceIdentity> KnownIdentity() const;
    void RememberReadIdentity(uint8_t type);

    // ---- The device link and the window-level state ------------------------
    COM_Class link;
    // The network control unit client: built after the link, destroyed before it.
    NCU_Class ncu;
    // The event-driven serial component the loader-based update drives.
    TComm* Comm1;
    // The loader's TCP client (non-blocking, events on the user-interface thread).
    TClientSocket* ClientSocket1;

    uint8_t NcuLinkActive = 0;
    uint8_t VersionReplyKind = 0;
    uint8_t DeviceInfoRecord[32] = {};
    uint8_t DeviceInfoLength = 0;
    int32_t DeviceMajorVersion = 0;
    uint8_t Timer2Expired = 0;
    uint8_t AboutClickCount = 0;
    int32_t AboutClickWindow = 0;
    int32_t CardButtonHoldTicks = 0;
    uint8_t WaitLabelIndex = 0;
    int32_t UdpWaitTicks = 0;
    QString ProgramDirectory;
    QString MainCaption;

    // ---- Start-up, selection and layouts -------------------------------------
    void FormCreate();
    void rgTypeSelectClick();
    void rgModelSelectClick();
    void rgTypeSelect_QJClick();
    void SelectQJFamily();
    void ApplyRLayout();
    void ApplyALayout();

    // ---- Service tabs, pages ----------------------------------------------------
    void Label5Click();
    void PageControl1Change();
    // Shows or hides the tab of one page of PageControl1.
    void SetTabShown(QWidget* page, bool shown);
    bool TabShown(QWidget* page) const;

    // ---- Timers ----------------------------------------------------------------
    void SystemTimeTimer();
    void Timer1Timer();
    void Timer2Timer();
    void Timer5Timer();

    // ---- Inputs ------------------------------------------------------------------
    void Device_IDChange();
    void Device_ID1Change();
    // The device address from the text of Device_ID. A text that is not a decimal
    // integer shows the conversion message and gives false.
    bool DeviceIdValue(uint32_t* out);
    // Through a controller or a network control unit (a routing box ticked) the relay
    // block carries one byte of the Device ID: an ID outside 0-255 is refused with its
    // box before anything is sent. Without an ID, Device_ID's text is checked (text
    // that is no number is left to DeviceIdValue).
    bool RelayedDeviceIdAccepted();
    bool RelayedDeviceIdAccepted(int64_t deviceId);
    // The boot loader's frames carry the low byte of the Device ID: on the update's
    // loader routes an ID outside 0-255 is refused with its box before anything is sent.
    bool LoaderDeviceIdAccepted(UpdateRoute route, int64_t deviceId);
    bool LoaderDeviceIdAccepted(UpdateRoute route);  // Device_ID's text

    // ---- Connection ----------------------------------------------------------------
    void Button9Click();
    // Toggles the connection: 0 after disconnecting, 1 after connecting, -1 when
    // the connection failed or the entry was refused.
    int ConnectLink();
    // After a connect-failure box: the device path or address:port tried and why
    // it did not open, on the status bar and to ConnectFailed's subscribers.
    void ShowConnectFailureReason(const QString& target, const QString& reason);
    // The same for the link's last failed Open (link.openFailure).
    void ShowLinkOpenFailure();
    Q_SIGNAL void ConnectFailed(QString target, QString reason);
    void DisconnectLink();
    void RadioGroup1Click();
    void IPChange();
    void RIZ_CheckBoxClick();
    void MTZ2000_CheckBoxClick();
    void NCU_CheckBoxClick();
    void TCPIP_ConverterClick();
    void Button2Click();
    // Opens the connection to the network control unit for the operation that
    // calls it, when commands are routed through one.
    void NCU_Open();
    // True while the window counts as connected (link open or routed through an NCU).
    bool LinkConnected() const;
    // A line to the device is open for commands: the link or the unit's connection.
    bool LineOpen() const;
    // LineOpen, else "Not connect !!!" and false.
    bool RequireOpenLine();
    // How the device at Device_ID is reached, from the routing boxes: through the
    // controller chosen in RIZ_ID when RIZ_CheckBox or MTZ2000_CheckBox is ticked,
    // else through the unit when NCU_CheckBox is, else straight over the link. The
    // one place that makes this choice; `reading` is the link's reply reading.
    // The way to the device the check boxes and the controller list choose, and the
    // route built from it over the session's link.
    route::RouteDescription RouteChosen(ReplyReading reading = ReplyReading::Single) const;
    std::unique_ptr<route::Route> RouteNow(ReplyReading reading = ReplyReading::Single);
    // Button9's caption from the link state; its only writer.
    void ShowConnectRow();

    // The five "Please wait" frames, in the order Timer1 shows them.
    QLabel* WaitLabel(int index) const;

    // Connection helpers the device operations share.
    void CloseLinkComponents();   // Comm1 and ClientSocket1
    void CloseSerialComponent();  // Comm1
    bool NcuConnectionOpen() const;
    void DisconnectNcu();
    // Closes the unit connection an operation opened through NCU_Open, if any: every
    // operation through a unit ends with it, whichever way it ends.
    void CloseOperationNcu();

    // ---- Device identification -------------------------------------------------
    // The three type-code catalogues: each writes the device's designation for the
    // code, or "0x" and the code, into LabeledEdit1.
    void CheckDevice(uint8_t code);
    void Check_MTZ_Device(uint8_t code);
    void CheckLoaderDevice(uint8_t code);
    // Asks the device for its identity and firmware version and shows them; forUpdate
    // is 1 when an update runs it. Returns the device type byte, 0 when nothing was read.
    uint8_t ReadVersion(uint8_t forUpdate);
    // ReadVersion with each relayed request tried up to three times and each direct
    // NarrowFrame request twice (the hidden Firmware1 page's variant).
    uint8_t ReadVersionRetry(uint8_t forUpdate);
    void btnReadVersionClick();
    void btnReadVersion1Click();
    void btnReadVersion_newClick();
    // The byte the last press of btnReadVersion returned (zentrup-cli prints it).
    uint8_t LastReadVersionType = 0;
    // Working values of one ReadVersion run (app/ident/VersionRun.h).
    struct VersionRun;
    uint8_t RunReadVersion(uint8_t forUpdate, int relayAttempts, int narrowAttempts);
    // Read Version's request chain on `route`; the last request's result, with the
    // carrier that gave it.
    Result VersionRequests(VersionRun& run, route::Route& route);
    void ShowVersionAnswer(VersionRun& run);
    void ShowTextAnswer(VersionRun& run);
    void CopyDeviceInformation(const VersionRun& run);
    // "Target not response " under "ERROR No. <result>", composed in Edit5 and edError.
    void ShowVersionFailure(Result result);
    // A pause during which the window stays live, timed by Timer2.
    void Timer2Pause(int milliseconds);

    // ---- Firmware image files and upload encodings ----------------------------
    // The image file as this update read it, once, when its press began: every
    // check, the procedure, and the record take their bytes from here. A batch
    // holds the bytes it checked for all its devices (HeldImage).
    std::shared_ptr<const ImageFile> UpdateImage;
    std::shared_ptr<const ImageFile> HeldImage;
    // Reads the update's image now: the batch's held image, or Edit1's file.
    void TakeUpdateImage();
    // The update's image; outside an update Edit1's file as it is now.
    ImageFile ImageOfUpdate() const;
    // The image of the command upload and its length: first the loaded file, then
    // its ISP area, then the part before its erased tail.
    std::vector<uint8_t> ImageBuffer;
    int32_t ImageLength = 0;
    // The hardware version the image's mark block names (its information item
    // stays from one update to the next in UpdateLink).
    uint8_t FileHardwareVersion = 0;
    // 1 when the upload took its ISP area from the mark block, 0 without a mark.
    uint8_t MarkFound = 0;
    // The firmware code block the loader-based update hands the device.
    uint8_t FirmwareCodeBlock[kFirmwareCodeBlockSize] = {};
    // Model 42: the name the image is filed under, and its size step's record.
    QByteArray UploadFileName;
    std::vector<uint8_t> NameRecord;

    // "Select File": puts the chosen image's path into Edit1.
    void Button3Click();
    // What the update would make of Edit1's file, in one line on the status bar;
    // nothing for a path that names no file (yet). Never a box.
    void ShowImageSummary();
    // Loads the file named in Edit1 into ImageBuffer for the command upload of
    // `model` and sets ImageLength; false after its message.
    bool LoadImage(int model);
    // Asks whether to go on when Edit1's file is plainly no firmware (text, a
    // picture, a document, an archive); false when the answer is No. Asked before
    // anything goes to the device.
    bool ImageContentAccepted();
    // Decodes the mark block of data into UpdateLink's information item and
    // FileHardwareVersion; true when there is a mark (ispaddr and ispsize set).
    bool ParseMarkBlock(const uint8_t* data, size_t length, uint32_t* ispaddr, uint32_t* ispsize);
    // Finds the ISP area of the image (asking whether to go on without a mark) and
    // moves it to the start; *length becomes its size.
    IspAreaChoice SelectIspArea(uint8_t* image, int32_t* length);
    // Cuts the image at its erased tail by the model's rule; Ok with *length set,
    // else the failure whose message was shown.
    EndMarkResult CheckEndMark(int model, const uint8_t* image, int32_t* length);
    // The dispatcher's check of Edit1's file: -1 failed (message shown), 0 read and
    // a mark block found, 1 read without a mark.
    int CheckImageFile();
    // Builds FirmwareCodeBlock from the firmware code in Edit1's file; false when
    // the file has none (the block is then all 0).
    bool ReadFirmwareCode();
    // Model 42's name record for an image of imageLength bytes; its length, or 0
    // after "file name too long".
    int BuildNameRecord(uint32_t imageLength, std::vector<uint8_t>* record);
    // The command upload's request from the controls and the image values: nullopt
    // (after the box) when Device_ID is no number.
    std::optional<CommandUploadRequest> CommandUploadRequestNow();
    // The image values of that request: the cut image, its mark and information
    // item, the file's name.
    void TakeUploadImage(CommandUploadRequest& request) const;

    // ---- Network update -----------------------------------------------------------
    // The UDP component the update talks to the device with (local port 3196).
    TNMUDP* NMUDP1 = nullptr;
    // The device's update port (3195); settings may move both ports, e.g. for a
    // test device on this machine.
    uint16_t UdpDevicePort = 3195;
    // Set when the window closes during a transfer: the wait ends and nothing
    // more is sent to the device.
    bool UdpTransferStopped = false;

    // Sends the image named in Edit1 to the device at IP over UDP. 0 when it went
    // through to restoring the window (also after a failed transfer), -1 when it
    // refused to start (its message shown).
    int NetworkUpdate();
    // Reads and cuts the image of NetworkUpdate (false after its message).
    bool ReadNetworkImage(std::vector<uint8_t>* image, int32_t* length);
    // What NetworkUpdate sends when no link is open to ask the device: Edit1's image
    // read and cut, the information item its mark block gave (or the one kept from
    // before), the confirmation code from the settings and Edit1 as the caption.
    // False after its message. The shell prepares its updates with it too.
    bool PrepareNetworkRequest(NetworkTransferRequest* request);

    // ---- Service tools and maintenance pages -----------------------------------
    // Bus: "Scan" asks each address of BusRange with the request Read Version sends
    // first on the window's route and lists the devices that answer; "Stop" ends the
    // scan before its next address; a double-clicked row's ID goes into Device_ID.
    // History: "Refresh" reads the record again (also when the page is shown);
    // "Export CSV..." writes what the table shows.
    void HistoryRefreshClick();
    void HistoryExportClick();
    void HistoryOlderClick();
    void HistoryNewerClick();
    // Reads the page HistoryPageIndex of the records (0: the newest), or the inventory.
    void HistoryShowPage();
    int HistoryPageIndex = 0;
    bool HistoryReading = false;
    // Asks where to save `csv` (offering `suggestedName`) and writes it; the path
    // written, or nothing when cancelled or not writable (said in a box).
    std::optional<QString> ExportCsv(const QString& suggestedName, const QString& csv);
    record::Location RecordsLocation;
    std::vector<record::Entry> HistoryEntries;
    std::vector<record::InventoryRow> HistoryRows;
    void BusScanClick();
    void BusStopClick();
    void BusListDoubleClick(QTreeWidgetItem* item);
    // The last scan's devices, in address order, and how many addresses it asked
    // (zentrup-cli prints them); its progress after each address.
    std::vector<bus::FoundDevice> BusFound;
    size_t BusAsked = 0;
    // "link lost during the scan after address N (reason)" when the last scan ended so.
    QString BusLinkLost;
    QString BusLinkTarget;             // what the scan's route reached (path, address:port, unit)
    bool BusStopRequested = false;
    Q_SIGNAL void BusScanProgress(int asked, int total);
    // "Update selected" updates the ticked rows' devices in list order on the
    // window's route, one operation for the whole batch; Stop ends it after the
    // device in progress. Each row shows its state, version after and verdict, the
    // status line and the status bar the summary. "Export CSV..." writes the list.
    void BusSelectAllClick();
    void BusSelectNoneClick();
    void BusUpdateClick();
    void BusExportClick();
    // HyperTerminal: AT commands to a serial module and its answers.
    void SENDClick();
    void R_W_CommandClick();
    void OnlySendDataClick();
    void ComboBox1Change();
    void BB_ClearClick();
    // Every 200 ms while on: appends what the module sent to Memo4 as one line.
    void Timer4Timer();
    // What Timer4Timer appended to Memo4, one line per read (zentrup-cli prints it).
    Q_SIGNAL void TerminalLineShown(const QString& line);
    // The data box's next history slot once it holds ten entries (0..9, never reset).
    int TerminalHistoryPosition = 0;
    // One read of the terminal's display: ReadRaw, but a backlog larger than
    // capacity is taken in parts instead of stalling the display.
    int ReadTerminalBytes(uint8_t* buffer, uint32_t capacity);
    // RomEnc: "Select File" into Edit3; "Encrypt" converts Edit3's file to a .ROM file.
    void Button1Click();
    void Button4Click();
    // SystemParameter: "&GO" sets the standby light and the key control.
    void BitBtn1Click();
    // The page's context menu: family 16 has no standby light to set.
    void SystemParameterContextPopup();
    // NCU_ISP: the page's only handler, which does nothing.
    void ReadClick();
    // Legitimate_Card: read the counts, add test legal cards / card records, clear
    // the legal cards / card records of the controller chosen in RIZ_ID.
    void Button8Click();
    void Button10Click();
    void Button11Click();
    void Button6Click();
    void Button7Click();
    // The result of the page's last request (zentrup-cli prints it).
    int LastCardRequestResult = 0;
    // One request of the page to the controller RIZ_ID names; its result is kept.
    void SendCardRequest(const CardRequest& request);
    // False when the PORT text is no port number (its message is shown).
    bool ReopenLinkForCards();

    // ---- Loader-based update ------------------------------------------------------
    // The update of the loader families runs as one engine operation
    // (isp/LoaderUpdate.h) on a thread of its own, over the serial port or TCP/IP,
    // so the click returns and the window stays live meanwhile. The window arms it
    // (the request read from the controls once), shows its boxes, status and
    // progress, and runs the end state once it has ended.
    //
    // The run, held from arming until the run and its hand-over have ended, exactly
    // as long as LoaderOperation; empty otherwise.
    std::unique_ptr<LoaderRunner> Loader;
    bool LoaderRunning() const;
    // What runs on from one update to the next on this window's link: the loader's
    // frame sequence byte and path, the name of the last named upload.
    FirmwareLinkState UpdateLink;
    // What the last run that ended came to.
    LoaderOutcome LastLoaderOutcome;

    // Arming, as the update dispatcher does it once its checks have passed: the
    // serial run on ComboBox2's port ("Com" and the item number; a typed device path
    // as it is), or the TCP/IP run on IP and PORT. The TCP/IP arming closes the link
    // first and refuses an empty IP or PORT with its message. False when no run
    // was started (the message shown, the window usable again).
    bool ArmLoaderSerial();
    bool ArmLoaderTcp();
    bool ArmLoader(UpdateRoute procedure);
    // What both arm first: the run, its report and the "Please wait" animation;
    // false (nothing armed) after a stop.
    bool StartLoaderArming();
    // The run's request from the controls, read once; nullopt when Device_ID is no
    // number (its message shown).
    std::optional<LoaderUpdateRequest> LoaderRequestNow(bool tcp);
    // The whole update's request for a loader-based update: the run's, and what the
    // device takes after it (its image is cut and checked once the loader is there).
    std::optional<FirmwareUpdateRequest> LoaderUpdateRequestNow(UpdateRoute procedure);
    // Timer3's tick: the run has ended on its thread; its outcome is shown here.
    void Timer3Timer();
    // Ends a run without handing over: stops it before its next send, releases the
    // port and the connection and makes the update button and the connect row usable.
    void EndLoaderRunWithoutHandOver();
    // A fresh run and the window's hold on it, taken at arming; and the end of both,
    // once the run and its hand-over are over.
    void BeginLoaderRun();
    void ReleaseLoaderRun();

    // ---- Command upload and initialize --------------------------------------------
    // 1 while a model-16 upload has switched the model selection to 8 (older model-16
    // firmware takes the size command only as model 8 does); FallbackModel is the
    // model selected again when that upload ends (255 otherwise).
    uint8_t Model16Fallback = 0;
    uint8_t FallbackModel = 255;
    // Writes the image named in Edit1 into the device with its own command frames:
    // start, size, the blocks, end; then gives the link back at the user's rate and,
    // when "Initialize Device after ISP" is ticked, initializes the device.
    void UploadByCommands();
    // The image of `model` loaded and cut for the upload; false when the update
    // ends there (its message shown).
    bool PrepareUploadImage(int model);
    // The parts of every update's request the controls give: the Device ID's
    // questions, Initialize, the verification and the link mode. nullopt when the
    // Device ID is no number (its message shown).
    std::optional<FirmwareUpdateRequest> UpdateRequestNow(UpdateRoute procedure);
    // The question before the update, asked now (before the image is read, or the
    // device switched into its loader) and kept in the request: true when the device
    // already runs the expected version, so the update only reports that.
    bool AskBeforeUpdate(FirmwareUpdateRequest& request);
    // The update run here, on the window's thread (the command upload, the network
    // update), and its outcome shown.
    void RunUpdateHere(const FirmwareUpdateRequest& request);
    // What every update's end shows: the result the end of its operation reports,
    // the fields DEVICE and F/W VER, and what Read Version showed forgotten.
    void ShowUpdateOutcome(const FirmwareUpdateOutcome& outcome);
    // True when the upload leaves the link alone: a TCP/IP link, no serial port open
    // and the baud list on "19200".
    bool UploadKeepsLink() const;
    // Closes the link and opens the serial port named in ComboBox2 at the rate of
    // ComboBox4's item `baudItem`; false after "Can't connect !!!!!!!".
    bool ReopenSerialLink(int baudItem);
    // A failure box whose caption is "ERROR No. " and `number`, composed in Edit5 and
    // edError as the window has always done it.
    void ShowNumberedFailure(int number, const QString& text, MsgIcon icon);
    // The same for a command's result: its number, whichever carrier gave it.
    void ShowNumberedFailure(Result result, const QString& text, MsgIcon icon);
    // The status bar's text: kept as its simple text and shown in its first panel.
    void ShowStatusText(const QString& text);
    QString StatusText() const;

    // "Initialize Device": the device erases its data, transactions and parameters.
    void InitializeClick();
    void InitDevice();
    // The question before Initialize was declined after an update's image went
    // through: the update stands, its record says Initialize was declined.
    bool InitializeDeclined = false;

    // ---- Update dispatcher ----------------------------------------------------------
    // The update button: the network update, the loader-based update (armed here,
    // run on its own thread) or the command upload, chosen by the selected family, the link
    // mode and the routing boxes.
    void DKV_XS_L_KClick();
    // The procedure the button would choose with the controls as they are now.
    UpdateRoute UpdateRouteNow() const;
    // The route the button would take with the link connected or not.
    UpdateRoute UpdateRouteIf(bool connected) const;
    // What a loader family needs before its engine is armed: the image's firmware
    // code (families 23, 30, 31, 38), the model check against the device's type
    // (asking when it does not fit) and the image and hardware check. False when the
    // update does not go on (its message shown).
    bool CheckLoaderUpdate(int model);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Design: builds every control with its design-time state; runs no handler.
    void BuildConnectionRow();
    void BuildPages();
    void BuildIspNewPage();
    void BuildModelPage();
    void BuildFirmwarePage();
    void BuildAboutPage();
    void BuildInitializeDevicePage();
    void BuildRomEncPage();
    void BuildSystemParameterPage();
    void BuildNcuIspPage();
    void BuildLegitimateCardPage();
    void BuildHistoryPages();
    void BuildHyperTerminalPage();
    void BuildBusPage();
    void BuildHistoryPage();
    void BuildAuxiliaryControls();
    void BuildTimers();
    void ConnectHandlers();

    // ---- DEVICE and F/W VER name one device (app/ShownDevice.cpp) -------------
    // What they show belongs to the Device ID and route it was read on; a change of
    // the Device ID, the port or the route empties them.
    void ConnectShownDeviceFields();
    void ForgetShownDeviceIfMoved();
    QString ShownDeviceKeyNow() const;
    QString ShownDeviceKey;

    // ---- Closing while an operation runs (app/CloseDuringOperation.cpp) --------
    // True when the window may close now; otherwise the technician was asked and
    // either declined or confirmed the stop, after which it closes by itself.
    bool MayCloseNow();
    bool CloseAfterStop = false;

    // Connection helpers.
    void CoverOperationControls();
    void SetPortAndBaudEnabled(bool enabled, bool withPort);
    void RoutingBoxClick(QCheckBox* box);
    void RecordIpHistory();

public:
    // The update's host takes the link back after a loader with them.
    void SetConnectControlsEnabled(bool enabled);
    bool TcpPortValue(uint16_t* out);
};

// The program's one window.
extern TForm1* Form1;

// The caption of the window and of the application's message boxes.
extern const char* const kMainCaption;

// Shows an exception's message the way the application shows every escaped
// exception (caption: the program's name, error icon).
void ShowException(const char* message);
