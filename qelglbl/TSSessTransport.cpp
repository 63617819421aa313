// The message transport: raw bytes, sealed blocks, typed binary messages and NG records.
#include "qelglbl/TSSessTcputil.h"

int SendRaw(QelSocket*, int, const void*, char*, int* sent, CommSocketContext*) {
  if (sent != nullptr) *sent = 0;
  return -1;
}
int ReceiveRaw(QelSocket, int, int, void*, char*, int* received, CommSocketContext*) {
  if (received != nullptr) *received = 0;
  return -1;
}
int SendSealed(QelSocket*, int, ISymmetricSeal*, const void*, char*, int*, CommSocketContext*) {
  return -1;
}
int ReceiveSealed(QelSocket, int, ISymmetricSeal*, int, void*, char*, int*, CommSocketContext*) {
  return -1;
}
int SendWireMessage(QelSocket*, int, const BINVERSIONINFO*, int, ISymmetricSeal*, const void*,
                    size_t, char*, int*, CommSocketContext*) {
  return -1;
}
int ReceiveWireMessage(QelSocket, int, const BINVERSIONINFO*, int, ISymmetricSeal*, int, void*,
                       size_t, char*, int*, CommSocketContext*) {
  return -1;
}
int SendNGRecord(QelSocket*, NBVOutputRecordBase*, const BINVERSIONINFO*, ISymmetricSeal*, char*,
                 int*, CommSocketContext*) {
  return -1;
}
int ReceiveNGRecord(QelSocket*, NBVOutputRecordBase*, const BINVERSIONINFO*, ISymmetricSeal*, int,
                    char*, CommSocketContext*) {
  return -1;
}
