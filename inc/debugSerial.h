#ifndef DEBUGSERIAL_H
#define DEBUGSERIAL_H
#endif
