// AT91SAM9263 CAN controller: register offsets, bit names and fields.
// The block sits at at91::kCanBase (peripheral 12, kernel vector 17); its
// 16 mailboxes are 32-byte register groups from offset 0x200.
#pragma once

#include <stdint.h>

namespace can {

// Controller registers, offsets from the CAN base.
constexpr uint32_t CAN_MR = 0x00;
constexpr uint32_t CAN_IER = 0x04;
constexpr uint32_t CAN_IDR = 0x08;
constexpr uint32_t CAN_IMR = 0x0C;
constexpr uint32_t CAN_SR = 0x10;
constexpr uint32_t CAN_BR = 0x14;
constexpr uint32_t CAN_TIM = 0x18;
constexpr uint32_t CAN_TIMESTP = 0x1C;
constexpr uint32_t CAN_ECR = 0x20;
constexpr uint32_t CAN_TCR = 0x24;
constexpr uint32_t CAN_ACR = 0x28;

// Mailboxes: mailbox n's group starts at kMailboxBase + kMailboxStride x n.
constexpr uint32_t kMailboxCount = 16;
constexpr uint32_t kMailboxBase = 0x200;
constexpr uint32_t kMailboxStride = 0x20;
constexpr uint32_t CAN_MMR = 0x00;
constexpr uint32_t CAN_MAM = 0x04;
constexpr uint32_t CAN_MID = 0x08;
constexpr uint32_t CAN_MFID = 0x0C;
constexpr uint32_t CAN_MSR = 0x10;
constexpr uint32_t CAN_MDL = 0x14;
constexpr uint32_t CAN_MDH = 0x18;
constexpr uint32_t CAN_MCR = 0x1C;
// Offset of register `reg` (CAN_MMR..CAN_MCR) of mailbox n.
constexpr uint32_t mailbox(uint32_t n, uint32_t reg) { return kMailboxBase + kMailboxStride * n + reg; }
// Size of the whole register block.
constexpr uint32_t kBlockSize = kMailboxBase + kMailboxStride * kMailboxCount;

// CAN_MR bits
constexpr uint32_t MR_CANEN = 1u << 0;
constexpr uint32_t MR_LPM = 1u << 1;
constexpr uint32_t MR_ABM = 1u << 2;
constexpr uint32_t MR_OVL = 1u << 3;
constexpr uint32_t MR_TEOF = 1u << 4;
constexpr uint32_t MR_TTM = 1u << 5;
constexpr uint32_t MR_TIMFRZ = 1u << 6;
constexpr uint32_t MR_DRPT = 1u << 7;

// CAN_IER / CAN_IDR / CAN_IMR / CAN_SR bits
constexpr uint32_t SR_MB_MASK = 0xFFFFu; // bit n: mailbox n
constexpr uint32_t SR_ERRA = 1u << 16;
constexpr uint32_t SR_WARN = 1u << 17;
constexpr uint32_t SR_ERRP = 1u << 18;
constexpr uint32_t SR_BOFF = 1u << 19;
constexpr uint32_t SR_SLEEP = 1u << 20;
constexpr uint32_t SR_WAKEUP = 1u << 21;
constexpr uint32_t SR_TOVF = 1u << 22;
constexpr uint32_t SR_TSTP = 1u << 23;
constexpr uint32_t SR_CERR = 1u << 24;
constexpr uint32_t SR_SERR = 1u << 25;
constexpr uint32_t SR_AERR = 1u << 26;
constexpr uint32_t SR_FERR = 1u << 27;
constexpr uint32_t SR_BERR = 1u << 28;
constexpr uint32_t SR_RBSY = 1u << 29;
constexpr uint32_t SR_TBSY = 1u << 30;
constexpr uint32_t SR_OVLSY = 1u << 31;
// The error indications: the four states and the five error events.
constexpr uint32_t SR_ERROR_MASK = 0x1F0F0000u;

// CAN_BR fields
constexpr uint32_t BR_PHASE2_SHIFT = 0;
constexpr uint32_t BR_PHASE2_MASK = 0x7u << BR_PHASE2_SHIFT;
constexpr uint32_t BR_PHASE1_SHIFT = 4;
constexpr uint32_t BR_PHASE1_MASK = 0x7u << BR_PHASE1_SHIFT;
constexpr uint32_t BR_PROPAG_SHIFT = 8;
constexpr uint32_t BR_PROPAG_MASK = 0x7u << BR_PROPAG_SHIFT;
constexpr uint32_t BR_SJW_SHIFT = 12;
constexpr uint32_t BR_SJW_MASK = 0x3u << BR_SJW_SHIFT;
constexpr uint32_t BR_BRP_SHIFT = 16;
constexpr uint32_t BR_BRP_MASK = 0x7Fu << BR_BRP_SHIFT;
constexpr uint32_t BR_SMP = 1u << 24;

// CAN_ECR fields
constexpr uint32_t ECR_REC_SHIFT = 0;
constexpr uint32_t ECR_REC_MASK = 0xFFu << ECR_REC_SHIFT;
constexpr uint32_t ECR_TEC_SHIFT = 16;
constexpr uint32_t ECR_TEC_MASK = 0xFFu << ECR_TEC_SHIFT;

// CAN_TCR / CAN_ACR: bit n for mailbox n; TCR also resets the timer.
constexpr uint32_t TCR_TIMRST = 1u << 31;
// CAN_TIM: the 16-bit timer, one count per bit time.
constexpr uint32_t TIM_MASK = 0xFFFFu;

// CAN_MMRx fields
constexpr uint32_t MMR_MTIMEMARK_MASK = 0xFFFFu;
constexpr uint32_t MMR_PRIOR_SHIFT = 16;
constexpr uint32_t MMR_PRIOR_MASK = 0xFu << MMR_PRIOR_SHIFT;
constexpr uint32_t MMR_MOT_SHIFT = 24;
constexpr uint32_t MMR_MOT_MASK = 0x7u << MMR_MOT_SHIFT;
// MOT values
constexpr uint32_t MOT_DISABLED = 0;
constexpr uint32_t MOT_RX = 1;
constexpr uint32_t MOT_RX_OVERWRITE = 2;
constexpr uint32_t MOT_TX = 3;
constexpr uint32_t MOT_CONSUMER = 4;
constexpr uint32_t MOT_PRODUCER = 5;

// CAN_MAMx / CAN_MIDx fields: standard identifiers in MIDvA (bits 18-28),
// extended ones in MIDvA:MIDvB (bits 0-28) with MIDE set.
constexpr uint32_t MID_MIDVB_MASK = 0x3FFFFu;
constexpr uint32_t MID_MIDVA_SHIFT = 18;
constexpr uint32_t MID_MIDVA_MASK = 0x7FFu << MID_MIDVA_SHIFT;
constexpr uint32_t MID_MIDE = 1u << 29;
constexpr uint32_t MID_EXTENDED_MASK = 0x1FFFFFFFu;

// CAN_MSRx fields
constexpr uint32_t MSR_MTIMESTAMP_MASK = 0xFFFFu;
constexpr uint32_t MSR_MDLC_SHIFT = 16;
constexpr uint32_t MSR_MDLC_MASK = 0xFu << MSR_MDLC_SHIFT;
constexpr uint32_t MSR_MRTR = 1u << 20;
constexpr uint32_t MSR_MABT = 1u << 22;
constexpr uint32_t MSR_MRDY = 1u << 23;
constexpr uint32_t MSR_MMI = 1u << 24;

// CAN_MCRx fields
constexpr uint32_t MCR_MDLC_SHIFT = 16;
constexpr uint32_t MCR_MDLC_MASK = 0xFu << MCR_MDLC_SHIFT;
constexpr uint32_t MCR_MRTR = 1u << 20;
constexpr uint32_t MCR_MACR = 1u << 22;
constexpr uint32_t MCR_MTCR = 1u << 23;

// The CAN lines on PIOA, peripheral A: PA13 CANTX, PA14 CANRX.
constexpr unsigned kTxLine = 13;
constexpr unsigned kRxLine = 14;
constexpr uint32_t kPioaLines = (1u << kTxLine) | (1u << kRxLine);

} // namespace can
