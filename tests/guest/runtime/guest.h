/* Small helpers for guest test programs. */
#ifndef KX_GUEST_H
#define KX_GUEST_H
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
#define MMIO32(a) (*(volatile u32 *)(a))
#define MMIO16(a) (*(volatile u16 *)(a))
#define MMIO8(a) (*(volatile u8 *)(a))
#endif
