// The DEVICE field's text for a device type code, from the table of its code family.
#include "app/TForm1.h"
#include "ident/DeviceCatalogue.h"
#include "ident/ModelFamilies.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

void TForm1::CheckDevice(uint8_t code) {
    LabeledEdit1->SetText(ident::GeneralDeviceText(code, families::Of(rgModelSelect->ItemIndex()).timeClockNames));
}

void TForm1::Check_MTZ_Device(uint8_t code) { LabeledEdit1->SetText(ident::MtzDeviceText(code)); }

void TForm1::CheckLoaderDevice(uint8_t code) { LabeledEdit1->SetText(ident::LoaderDeviceText(code)); }
