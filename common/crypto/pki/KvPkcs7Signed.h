#pragma once
// Identifiers shared by the signedData writer and reader.

constexpr char kP7DataOid[] = "1.2.840.113549.1.7.1";
constexpr char kP7SignedDataOid[] = "1.2.840.113549.1.7.2";
// GM/T 0010 forms, used with SM3.
constexpr char kP7GmDataOid[] = "1.2.156.10197.6.1.4.2.1";
constexpr char kP7GmSignedDataOid[] = "1.2.156.10197.6.1.4.2.2";
