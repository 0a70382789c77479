#pragma once
// The five special characters of a serial port. Changing one re-applies the line
// settings of the owning component at once when its port is open.
class TThreadComm;

class TCommEventChars {
public:
    explicit TCommEventChars(TThreadComm* Owner = nullptr);
    virtual ~TCommEventChars();
    TCommEventChars(const TCommEventChars&) = delete;
    TCommEventChars& operator=(const TCommEventChars&) = delete;

    // Copies all five characters, then re-applies the owner's settings once.
    virtual void Assign(const TCommEventChars& Source);

    char XOnChar() const { return chars_[0]; }
    char XOffChar() const { return chars_[1]; }
    char ErrorChar() const { return chars_[2]; }
    char EofChar() const { return chars_[3]; }
    char EvtChar() const { return chars_[4]; }
    void SetXOnChar(char Value) { SetEventChar(1, Value); }
    void SetXOffChar(char Value) { SetEventChar(2, Value); }
    void SetErrorChar(char Value) { SetEventChar(3, Value); }
    void SetEofChar(char Value) { SetEventChar(4, Value); }
    void SetEvtChar(char Value) { SetEventChar(5, Value); }

    // The one setter behind the five properties: Index 1 XOn, 2 XOff, 3 Error,
    // 4 Eof, 5 Evt; another index changes nothing. Throws when the owner's port is
    // open and refuses the settings.
    void SetEventChar(int Index, char Value);

private:
    TThreadComm* owner_;
    char chars_[5] = {17, 19, 0, 0, 0};
};
