#pragma once
// The wait for an asynchronous dialog, shared by the dialog requests and the long-lived
// dialogs: polls the dialog every 100 ms until it is answered, cancelled or its device is
// gone, or lets the caller's step routine poll the device between the polls.

#include <atomic>
#include <cstdint>

#include "uiclient/UiRequests.h"

uint32_t UiReqWaitDialog(uint32_t device, tagBlkUiParam* record, UiStepRoutine step,
                         UiCancelRoutine cancel, void* data, uint32_t* length);
// The step routine alone, for a UI that is switched off.
uint32_t UiReqStepLoop(uint32_t device, UiStepRoutine step, void* data, uint32_t* length);
bool UiReqDevicePresent(uint32_t device);
bool UiIsOff();
