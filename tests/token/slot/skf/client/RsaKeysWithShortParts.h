#pragma once
// 1024-bit RSA pairs, each with one CRT part (named) shorter than half the modulus: at its
// fixed width it starts with a zero byte, which DER leaves out. About one random key in a
// hundred has such a part; these pin the case.

namespace KvSkfClientTest {

struct RsaKeyWithShortPart {
    const char* shortPart;
    const char* pem;
};

inline constexpr RsaKeyWithShortPart kRsaKeysWithShortParts[] = {
    {"dP", R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQDDDg6sZ1Kqf4N0oUcZDeSXuKnfKLhHuLKfhXtAF0tWfH34gKXC
7Pw9MlxO60yacM8v9sM8otaQEpTboCBvYApU1e03rj+T3aMupo9LaAAAn/xgCpvT
W/Lvt94STUVKpXBsV3CyLOAe9qb3neXH/4t6QG6LRHqWnpb9/wycpyAg0QIDAQAB
AoGBAMFrwyk7HEJuSBDzjOlPWYsKV4kve+3DPX3qg5m+f7q3oMM37ygokMiuk9K+
iivsCchqTphmcZZUlsBjPUa0WgihARyDzDWL/6KzXMjTRSR2pFvrs9KLZMOSOZpu
h56SXKMGVG+vSNi0dV9bPwesi5Xaje485FAuCO7lm2hRHqBBAkEA9lSHD9O3s6lK
Eq6O6b+dirngQ7eWAgTCz5R76MYQ5fk7us03XmPpeiPpwfF8ydQAui+U7P63J5Ka
i0aOvnlCvQJBAMq2Plzu82+Vt3BA/lsvWuPwGNJxOOUs8EuM5dJka0N6kncjv12F
3ixNRu1/djIomUgWHh3N2eC1hbKKG6mQ4aUCP1iGCAOoElx+eiA8mx9lvTgdlHrB
fyc6jsgKlH0SsP/0kYKQPVWukjlSrq8EGdRuW9SNRPfmkeumw+NJeAL7kQJBAJOl
Rar+yASAMcnrLNhRl4vp9spgeSZDIwqEJ2ikh5PwlPl96gY+WOI/rueRLQ+/jlV4
9pqSspz+2dB+00MgKZkCQH4b24Q5O/03hJ3ywi1Q6xikkj2pz+K25VkrdxZ1VMas
5Y/PJBzyzHMAI+S1bls7ffcYHOR76QFnD4O0BW7Zonc=
-----END RSA PRIVATE KEY-----)"},
    {"dQ", R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQDJP+lqviTOWtdWvTeIbB4mL/I2zCyzZ1j6A+YjmxfKXZHy0fM4
eY0FfA4RnI5c4G52nuaY3bf74gjHRRWAGC5T7qZMbfQYjFZwh0R13XvGowHksAew
37WvNJeAwcthllckT80YSyQdz2evZ+QX2ulXxhiwmnF+bH+s6ph6gg7g3QIDAQAB
AoGAEnFu/L9MNDUTAvn4OuJdqPY/5lGzzwUrnE37K0wtU/hbRbuD5KsPB2+lAmws
h8pxlSFe1KeNEuJWF5z3KXQN2q2q5pvfQTT9FViJVM3O8ZtTjvutTszHGOIxQqds
kcQqLVmUm3W2l6Ff4dHrAZeZxesrDVoE3QDc9bcyPvzrVoECQQDmK8q5L60E6eBJ
cdT0GgtJn7JByJkkXR/px0QC5SpuYpfHMFKAhmhYanFUBx0ucoGuk4E/+R7x9AQd
KbvT8ozRAkEA39VIujqc9mea1BYWgWPNftfTfzLL8U/20E5IexMs+vJaawh7WzHQ
EEk7nSmjWpFect1lA5ffBYBhyL7exNumTQJBAK2Do86Y90i1+qPDUXM3Uv0Mi3f1
/iSgo1c8JbQ9CBCw+JRrhDZpnK3SiF59Am2qWsK9ZflRFxf1CUjm1jbAKZECQADO
V9Cz3VTV0qzo13Pn1Bmc1Voj6LAZxZ3CamhnDUZqEQFJqogNid5FJT3PpJLy6xAm
0/JLXbY7XB7I8SxsThECQHsFA1nMCFNOTa44qoUqhFwOcWgwLbA1B9vyLHpDO33w
7eclmNnWXJuZ7S+SKEtX8j2MC/e8TwrbT8UUvxVGg74=
-----END RSA PRIVATE KEY-----)"},
    {"qInv", R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQDHApp7FftuV5vkPHnXgBmXLQXLiJpP0iYNXrwvMZPilWwwCIVe
qSizLQ59YvJ75IiSyfoHfpLsPN/jLNoHD5QfYaa+vEsLF+epiDK/ixiXzdFNZ5uR
OD10LIDyvqfq9mu3MkC7WsF/3/mmjHTfdXPEBBG8ktNe7r6yb8EHEsYo7QIDAQAB
AoGBAJcIIccx+pxWPsgrIWjsHf++OnyqEjpryVcyQ20pmgtGzVFy1gzuIiZBFpMQ
KejemsuUH33akJRa6qsVGe5r40PKnnvLzGzCRj1t+xZGUcHR3Iq9qxLSlMnegCwT
GgkcxSC60NIL/Rf9HDjIJhKqvM3pbQYk17qB4L8vfAGWqFK9AkEA7czLGwtC/LQa
08R4t2TiEqTIWRc4H+R8ngHUqohXcERWv04lAYeM20rvDB3UyXRHbvsLiLQJmxdb
f7pyC2AYPwJBANY9zYJa80AlqB6zIgX2h0qDTSyBOfOyfN1FtY+LYXBZfcG503nm
Ni/B2/ytuXj88h/6RDiGH6uphDhpxWHak9MCQDP1u6t9GnX9JJ+BHp9z+7H3L4/H
8wuE8XXVEJLyl6iARjQm7w8Wf0CrbvBG1GfwcGtfj3WfYTnyMJwIMUMrDCECQQCd
ZKwdT1oTz1Zyr2GYheQg3tOMlaeQnJlVKkhXm6tLEcPs1etCS9mVPlOyj6KJ+zKa
QY9rA0YzJAeKNlKXMDCXAj9AgUAEpz7dfVaX5cIEiG/Vz97W7bHZ2V2V/KkKrBMg
6hDgq8b7eLFK8ReT1DT+h5MepBuifdDewXDEIvUPRWU=
-----END RSA PRIVATE KEY-----)"},
};

}  // namespace KvSkfClientTest
