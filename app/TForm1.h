#pragma once
// The tool's one window: the connection row at the top, the pages below it,
// the window-level state the device operations share, the device link and the
// six timers. Every operation of the tool is a handler of this window and reads
// its parameters from the controls, so the controls are public and keep the
// names the operations refer to.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/COM_Class.h"
#include "ncu/NCU_Class.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class TCGauge;
class TClickLabel;
class TClientSocket;
class TComm;
class TCSpinEdit;
class TLabeledEdit;
class TOpenDialog;
class TRadioGroup;
class TStatusBar;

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
    QTimer* Timer3;                    // loader-based update steps
    QTimer* Timer4;                    // terminal receive display, 200 ms
    QTimer* Timer5;                    // 100 ms: UDP acknowledgement countdown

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

    // ---- Connection ----------------------------------------------------------------
    void Button9Click();
    // Toggles the connection: 0 after disconnecting, 1 after connecting, -1 when
    // the connection failed or the entry was refused.
    int ConnectLink();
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

    // The five "Please wait" frames, in the order Timer1 shows them.
    QLabel* WaitLabel(int index) const;

    // Connection helpers the device operations share.
    void CloseLinkComponents();   // Comm1 and ClientSocket1
    void CloseSerialComponent();  // Comm1
    bool NcuConnectionOpen() const;
    void DisconnectNcu();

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
    void BuildAuxiliaryControls();
    void BuildTimers();
    void ConnectHandlers();

    // Connection helpers.
    void SetConnectControlsEnabled(bool enabled);
    void SetPortAndBaudEnabled(bool enabled);
    void RoutingBoxClick(QCheckBox* box);
    void RecordIpHistory();
    bool TcpPortValue(uint16_t* out);
};

// The program's one window.
extern TForm1* Form1;

// The caption of the window and of the application's message boxes.
extern const char* const kMainCaption;
